#include "review/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "prompt/prompt.h"

namespace marbleton::review {
namespace {

// A model service that answers every prompt with one canned result and records the prompts.
class FakeProvider : public providers::LlmProvider {
 public:
  FakeProvider(Result<std::string> answer, std::vector<std::string>& prompts)
      : answer_(std::move(answer)), prompts_(prompts) {}

  Result<std::string> explain_sql_json(const std::string& prompt) override {
    prompts_.push_back(prompt);
    return answer_;
  }

 private:
  Result<std::string> answer_;
  std::vector<std::string>& prompts_;
};

// The fake service with what it was asked: how often the pipeline made a provider, the prompts
// sent to it.
struct FakeService {
  explicit FakeService(Result<std::string> canned) : answer(std::move(canned)) {}

  Result<std::string> answer;
  int made = 0;
  std::vector<std::string> prompts;

  providers::ProviderFactory factory() {
    return [this]() -> Result<std::unique_ptr<providers::LlmProvider>> {
      ++made;
      return std::make_unique<FakeProvider>(answer, prompts);
    };
  }
};

TEST(ExplainWithProvider, StaticOnlyMakesNoProviderAndSendsNothing) {
  FakeService service{std::string("{}")};
  ExplainOptions options;
  options.static_only = true;
  auto result = explain_with_provider("select * from t", options, service.factory());
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_FALSE(result->findings.empty());
  EXPECT_EQ(service.made, 0);
  EXPECT_TRUE(service.prompts.empty());
}

TEST(ExplainWithProvider, ProviderThatCannotBeMadeEndsThePipeline) {
  int made = 0;
  const providers::ProviderFactory failing =
      [&made]() -> Result<std::unique_ptr<providers::LlmProvider>> {
    ++made;
    return tl::unexpected(missing_env_error("OPENAI_API_KEY"));
  };
  auto result = explain_with_provider("select 1", {}, failing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::missing_env);
  EXPECT_EQ(result.error().display(), "missing required environment variable: OPENAI_API_KEY");
  EXPECT_EQ(made, 1);
}

TEST(ExplainWithProvider, SendsOnePromptAndReadsTheAnswer) {
  FakeService service{std::string(
      "```json\n{\"summary\":\"Reads t\",\"tables\":[\"t\"],\"estimated_cost_impact\":\"high\","
      "\"confidence\":\"high\"}\n```")};
  const std::string sql = "select a\nfrom t";
  auto result = explain_with_provider(sql, {}, service.factory());
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->summary, "Reads t");
  EXPECT_EQ(result->tables, std::vector<std::string>{"t"});
  EXPECT_EQ(result->estimated_cost_impact, "high");
  EXPECT_EQ(result->confidence, "high");
  EXPECT_EQ(service.made, 1);
  EXPECT_EQ(service.prompts, std::vector<std::string>{prompt::build_prompt(sql)});
}

// A model's finding names no place: it takes the place where the rule engine found the same
// rule, or else the first line; the rule engine's findings follow (a model's finding with other
// words does not stand for the rule engine's).
TEST(ExplainWithProvider, ModelFindingsArePlacedAndStaticFindingsMerged) {
  FakeService service{
      std::string(R"({"summary":"s","findings":[)"
                  R"({"rule_id":"SELECT_STAR","message":"m","why_it_matters":"w"},)"
                  R"({"rule_id":"MODEL_ONLY","message":"m","why_it_matters":"w"}]})")};
  const std::string sql = "select a from t;\n\nselect * from u";
  ExplainOptions options;
  auto result = explain_with_provider(sql, options, service.factory());
  ASSERT_TRUE(result.has_value()) << result.error().display();

  const analyzer::StaticAnalysis analysis = analyzer::analyze_sql(sql, options.analyze);
  ASSERT_GE(result->findings.size(), 2u);
  EXPECT_EQ(result->findings[0].position.line, 3);
  EXPECT_EQ(result->findings[0].rule_id, analysis.findings[0].rule_id);
  EXPECT_EQ(result->findings[0].position, analysis.findings[0].position);
  EXPECT_EQ(result->findings[1].position, (report::Position{1, 1}));
  ASSERT_EQ(result->findings.size(), 2 + analysis.findings.size());
  for (std::size_t i = 0; i < analysis.findings.size(); ++i) {
    EXPECT_EQ(result->findings[2 + i], analysis.findings[i]);
  }
}

TEST(ExplainWithProvider, AnswerThatIsNotJsonFailsWithTheRawAnswer) {
  FakeService service{std::string("Sorry, {no JSON")};
  auto result = explain_with_provider("select 1", {}, service.factory());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::general);
  EXPECT_EQ(result.error().display(),
            "Model did not return valid JSON. Try --json to inspect. Error: expected value at line "
            "1 column 1\nRaw:\nSorry, {no JSON");
  EXPECT_EQ(service.prompts.size(), 1u);
}

TEST(ExplainWithProvider, ProviderErrorEndsThePipeline) {
  FakeService service{
      tl::unexpected(provider_error("OpenAI error status=401 Unauthorized, body={\"error\":{}}"))};
  auto result = explain_with_provider("select 1", {}, service.factory());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            R"(provider error: OpenAI error status=401 Unauthorized, body={"error":{}})");
}

}  // namespace
}  // namespace marbleton::review
