#include "cost/athena.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton::cost {
namespace {

// The run's context by default: the text analysis, the generic dialect.
const analyzer::Context kText{};

// Stands in for `aws`: records every argument list and answers with a fixed result.
struct FakeAws {
  Result<sys::ProcessOutput> answer;
  std::vector<std::vector<std::string>> calls;
  std::vector<std::optional<std::chrono::milliseconds>> time_limits;

  sys::ProcessRunner runner() {
    return [this](const std::vector<std::string>& argv, const sys::ProcessOptions& options) {
      calls.push_back(argv);
      time_limits.push_back(options.time_limit);
      return answer;
    };
  }
};

sys::ProcessOutput exited(int code, std::string out, std::string err = "") {
  sys::ProcessOutput output;
  output.exit_code = code;
  output.stdout_text = std::move(out);
  output.stderr_text = std::move(err);
  return output;
}

std::string answer_with(const std::string& scanned) {
  return R"({"QueryExecution": {"QueryExecutionId": "q-1", "Statistics": {"DataScannedInBytes": )" +
         scanned + "}}}";
}

TEST(AthenaLookup, ArgumentList) {
  EXPECT_EQ(athena_lookup_argv("q-1", std::nullopt),
            (std::vector<std::string>{"aws", "athena", "get-query-execution",
                                      "--query-execution-id", "q-1", "--output", "json"}));
  EXPECT_EQ(
      athena_lookup_argv("q 1; rm -rf /", std::string("eu-west-1")),
      (std::vector<std::string>{"aws", "athena", "get-query-execution", "--query-execution-id",
                                "q 1; rm -rf /", "--output", "json", "--region", "eu-west-1"}));
}

TEST(EstimatedScanText, AthenaAnswers) {
  struct Case {
    std::string name;
    std::string stdout_text;
    std::string text;
  };
  const Case cases[] = {
      {"number", answer_with("1234567890123"), "1.23 TB"},
      {"digits as text", answer_with(R"("1234567890123")"), "1.23 TB"},
      {"text with plus", answer_with(R"("+2500000000000")"), "2.50 TB"},
      {"zero", answer_with("0"), "0.00 TB"},
      {"largest", answer_with("18446744073709551615"), "18446744.07 TB"},
      // No usable figure: fall back to the statistics file, of which there is none.
      {"negative", answer_with("-5"), "unknown"},
      {"exponent", answer_with("1.5e9"), "unknown"},
      {"too large", answer_with("18446744073709551616"), "unknown"},
      {"text with spaces", answer_with(R"(" 5")"), "unknown"},
      {"bytes object is not followed", answer_with(R"({"bytes": 5})"), "unknown"},
      {"null", answer_with("null"), "unknown"},
      {"queued, no statistics", R"({"QueryExecution": {"Status": {"State": "QUEUED"}}})",
       "unknown"},
      {"statistics not an object", R"({"QueryExecution": {"Statistics": [1]}})", "unknown"},
      {"top level an array", "[]", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAws aws{exited(0, c.stdout_text, "ignored warning\n"), {}, {}};
    auto text = estimated_scan_text({}, {"q-1", std::nullopt}, kText, "select 1", aws.runner());
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.text);
    ASSERT_EQ(aws.calls.size(), 1u);
    EXPECT_EQ(aws.calls[0].size(), 7u);
    // A hung aws must not hold a CI job forever.
    EXPECT_EQ(aws.time_limits,
              (std::vector<std::optional<std::chrono::milliseconds>>{std::chrono::minutes(10)}));
  }
}

TEST(EstimatedScanText, AthenaFailures) {
  sys::ProcessOutput killed;
  killed.signal = 9;
  killed.stderr_text = "partial";
  struct Case {
    std::string name;
    Result<sys::ProcessOutput> answer;
    std::string message;
  };
  const Case cases[] = {
      {"cannot start", fail("No such file or directory"),
       "failed to execute aws cli for Athena lookup: No such file or directory"},
      {"exit 255", exited(255, answer_with("5"), "\nAn error occurred (InvalidRequestException)\n"),
       "aws athena get-query-execution failed for q-1: An error occurred "
       "(InvalidRequestException)"},
      {"stderr not UTF-8", exited(1, "", "bad \xFF byte\xE2\x80\xA8"),
       "aws athena get-query-execution failed for q-1: bad \xEF\xBF\xBD byte"},
      {"empty stderr", exited(2, ""), "aws athena get-query-execution failed for q-1: "},
      {"killed", killed,
       "aws athena get-query-execution failed for q-1: killed by signal 9 (Killed): partial"},
      {"empty output", exited(0, ""),
       "failed to parse Athena get-query-execution output as JSON: parse error at line 1, column "
       "1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
      {"not JSON", exited(0, "Unknown output type: jsn"),
       "failed to parse Athena get-query-execution output as JSON: parse error at line 1, column "
       "1: syntax error while parsing value - invalid literal; last read: 'U'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAws aws{c.answer, {}, {}};
    auto text = estimated_scan_text({}, {"q-1", std::nullopt}, kText, "select 1", aws.runner());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.message);
  }
}

TEST(EstimatedScanText, ChoosesTheFirstFigureThatApplies) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  FakeAws aws{exited(0, answer_with("1234567890123")), {}, {}};
  const AthenaOptions lookup{"q-1", std::string("us-east-1")};

  // --scan-tb is shown as given, negative included, and aws is never started.
  auto text =
      estimated_scan_text({1.5, std::nullopt, missing}, lookup, kText, "select 1", aws.runner());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "1.50 TB");
  text = estimated_scan_text({-1.0, std::nullopt, std::nullopt}, lookup, kText, "", aws.runner());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "-1.00 TB");
  text =
      estimated_scan_text({std::nullopt, 2500000000000, missing}, lookup, kText, "", aws.runner());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "2.50 TB");
  EXPECT_TRUE(aws.calls.empty());

  // Athena's figure wins over the statistics file, which is then not read.
  text =
      estimated_scan_text({std::nullopt, std::nullopt, missing}, lookup, kText, "", aws.runner());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "1.23 TB");
  ASSERT_EQ(aws.calls.size(), 1u);
  EXPECT_EQ(aws.calls[0].size(), 9u);
  EXPECT_EQ(aws.calls[0].back(), "us-east-1");

  // A region alone starts nothing.
  text = estimated_scan_text({}, {std::nullopt, std::string("us-east-1")}, kText, "", aws.runner());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "unknown");
  EXPECT_EQ(aws.calls.size(), 1u);
}

TEST(EstimatedScanText, FallsBackToTheStatsFileOnlyWithoutAFigure) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string stats = dir.write("stats.json", R"({"orders": 2500000000000})").string();
  const std::string expected_read_error =
      "failed to read stats file " + missing + ": No such file or directory";

  FakeAws queued{exited(0, R"({"QueryExecution": {}})"), {}, {}};
  auto text = estimated_scan_text({std::nullopt, std::nullopt, missing}, {"q-1", std::nullopt},
                                  kText, "select * from orders", queued.runner());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, expected_read_error);

  text = estimated_scan_text({std::nullopt, std::nullopt, stats}, {"q-1", std::nullopt}, kText,
                             "select * from orders", queued.runner());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "2.50 TB");

  // A failed call is an error of its own: no fallback.
  FakeAws failing{exited(255, "", "denied\n"), {}, {}};
  text = estimated_scan_text({std::nullopt, std::nullopt, stats}, {"q-1", std::nullopt}, kText,
                             "select * from orders", failing.runner());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "aws athena get-query-execution failed for q-1: denied");

  // Without an id, the statistics file decides, and its errors end the estimate.
  text = estimated_scan_text({std::nullopt, std::nullopt, missing}, {}, kText, "select 1",
                             failing.runner());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, expected_read_error);
  EXPECT_EQ(failing.calls.size(), 1u);
}

}  // namespace
}  // namespace marbleton::cost
