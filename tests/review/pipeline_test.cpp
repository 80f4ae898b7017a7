#include "review/pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompt/prompt.h"
#include "support/model_server.h"

namespace marbleton::review {
namespace {

using testing::ModelServer;

ExplainOptions model_options(providers::ProviderKind provider) {
  ExplainOptions options;
  options.provider = provider;
  return options;
}

TEST(ExplainWithProvider, MissingVariablesFailBeforeSending) {
  ModelServer server;
  struct Case {
    std::string name;
    providers::ProviderKind provider;
    sys::EnvMap env;
    std::string shown;
  };
  const Case cases[] = {
      {"openai without a key",
       providers::ProviderKind::openai,
       {{"OPENAI_BASE_URL", server.base_url()}, {"OPENAI_MODEL", "m"}},
       "missing required environment variable: OPENAI_API_KEY"},
      {"openai key not UTF-8",
       providers::ProviderKind::openai,
       {{"OPENAI_BASE_URL", server.base_url()}, {"OPENAI_API_KEY", "\xff\xfe"}},
       "missing required environment variable: OPENAI_API_KEY"},
      {"local without a model",
       providers::ProviderKind::local,
       {{"LOCAL_LLM_BASE_URL", server.base_url()},
        {"LOCAL_LLM_API_KEY", "k"},
        {"OPENAI_API_KEY", "k"}},
       "missing required environment variable: LOCAL_LLM_MODEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = explain_with_provider("select 1", model_options(c.provider), c.env);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::missing_env);
    EXPECT_EQ(result.error().display(), c.shown);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ExplainWithProvider, StaticOnlyNeedsNoEnvironmentAndSendsNothing) {
  for (auto provider : {providers::ProviderKind::openai, providers::ProviderKind::local}) {
    ExplainOptions options = model_options(provider);
    options.static_only = true;
    auto result = explain_with_provider("select * from t", options, {});
    ASSERT_TRUE(result.has_value()) << result.error().display();
  }
}

TEST(ExplainWithProvider, OpenAIWithDefaultsReadsAndMergesTheAnswer) {
  ModelServer server;
  server.respond_json(
      200, R"({"output":[{"content":[{"type":"output_text","text":"```json\n{\"summary\":)"
           R"(\"Reads t\",\"tables\":[\"t\"],\"estimated_cost_impact\":\"high\",)"
           R"(\"confidence\":\"high\"}\n```"}]}]})");
  const std::string sql = "select a\nfrom t";
  auto result =
      explain_with_provider(sql, model_options(providers::ProviderKind::openai),
                            {{"OPENAI_API_KEY", ""}, {"OPENAI_BASE_URL", server.base_url() + "/"}});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->summary, "Reads t");
  EXPECT_EQ(result->tables, std::vector<std::string>{"t"});
  EXPECT_EQ(result->estimated_cost_impact, "high");
  EXPECT_EQ(result->confidence, "high");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/responses");
  // An empty key counts as set and is sent as it is.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer");
  const nlohmann::json body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "gpt-4.1-mini");
  EXPECT_EQ(body["input"], prompt::build_prompt(sql));
}

TEST(ExplainWithProvider, LocalAnswerThatIsNotJsonFailsWithTheRawAnswer) {
  ModelServer server;
  server.respond_json(200, R"({"choices":[{"message":{"content":"Sorry, {no JSON"}}]})");
  auto result = explain_with_provider(
      "select 1", model_options(providers::ProviderKind::local),
      {{"LOCAL_LLM_MODEL", "llama"}, {"LOCAL_LLM_BASE_URL", server.base_url() + "//"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::general);
  EXPECT_EQ(result.error().display(),
            "Model did not return valid JSON. Try --json to inspect. Error: expected value at line "
            "1 column 1\nRaw:\nSorry, {no JSON");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["model"], "llama");
}

TEST(ExplainWithProvider, ProviderErrorEndsThePipeline) {
  ModelServer server;
  server.respond_json(401, R"({"error":{"message":"Incorrect API key"}})");
  auto result = explain_with_provider(
      "select 1", model_options(providers::ProviderKind::openai),
      {{"OPENAI_API_KEY", "sk-wrong"}, {"OPENAI_BASE_URL", server.base_url()}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error().display(),
      R"(provider error: OpenAI error status=401 Unauthorized, body={"error":{"message":"Incorrect API key"}})");
}

}  // namespace
}  // namespace marbleton::review
