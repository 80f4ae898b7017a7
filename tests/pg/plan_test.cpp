#include "pg/plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>

#include "report/records.h"
#include "support/support.h"

namespace marbleton::pg {
namespace {

constexpr std::uint64_t kMaxBlocks = std::numeric_limits<std::uint64_t>::max();

// Plans saved from a PostgreSQL 15 server with EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON), and one
// without ANALYZE; each has its expected text report and JSON next to it.
TEST(PlanFixtures, MatchTextAndJson) {
  for (const char* name :
       {"seq_scan", "seq_scan_filter", "nested_loop", "sort_spill", "parallel", "no_analyze"}) {
    SCOPED_TRACE(name);
    const std::string base = std::string("pg/") + name;
    auto summary = parse_explain_json(testing::fixture(base + ".json"));
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(render_plan_text(*summary), testing::fixture(base + ".txt"));
    EXPECT_EQ(write_plan_json(*summary), testing::fixture(base + ".summary.json"));
  }
}

TEST(ParseExplainJson, Errors) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"",
       "failed to parse EXPLAIN JSON: [json.exception.parse_error.101] parse error at line 1, "
       "column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"[{\"Plan\": {}}] trailing",
       "failed to parse EXPLAIN JSON: [json.exception.parse_error.101] parse error at line 1, "
       "column 18: syntax error while parsing value - invalid literal; last read: '\"Plan\": {}}] "
       "tra'; "
       "expected end of input"},
      {R"({"Plan": {"Actual Rows": 1e400}})",
       "failed to parse EXPLAIN JSON: [json.exception.out_of_range.406] number overflow parsing "
       "'1e400'"},
      // The reader quotes the bytes it stopped at, here half of a UTF-8 sequence.
      {"\xC3\xA9",
       "failed to parse EXPLAIN JSON: [json.exception.parse_error.101] parse error at line 1, "
       "column 1: syntax error while parsing value - invalid literal; last read: '\xEF\xBF\xBD'"},
      {"[]", "EXPLAIN JSON array is empty"},
      {"{}", "EXPLAIN JSON missing Plan key"},
      {"42", "EXPLAIN JSON missing Plan key"},
      {"[42]", "EXPLAIN JSON missing Plan key"},
      {R"({"plan": {}})", "EXPLAIN JSON missing Plan key"},
      // Only the first element counts, even when a later one has a plan.
      {R"([{"Query Text": "x"}, {"Plan": {}}])", "EXPLAIN JSON missing Plan key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto summary = parse_explain_json(c.input);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, c.message);
  }
}

TEST(ParseExplainJson, HandMadePlans) {
  struct Case {
    const char* name;
    std::string input;
    PlanSummary expected;
  };
  const Case cases[] = {
      {"document object without the array wrapper, further elements ignored",
       R"({"Plan": {"Node Type": "Result", "Actual Rows": 2}, "Planning Time": 3,
           "Execution Time": -1.5})",
       {3.0, -1.5, 2.0, {}, std::nullopt, {}}},
      {"inner loops multiply rows",
       R"([{"Plan": {"Node Type": "Nested Loop", "Plans": [
           {"Node Type": "Seq Scan", "Relation Name": "orders", "Actual Rows": 1000,
            "Actual Loops": 1},
           {"Node Type": "Index Scan", "Relation Name": "customers", "Actual Rows": 1,
            "Actual Loops": 1000}]}}, {"Plan": {"Actual Rows": 5}}])",
       {std::nullopt,
        std::nullopt,
        2000.0,
        {"orders"},
        std::nullopt,
        {"Seq Scan on orders without filter"}}},
      {"scan names and filters",
       R"js({"Plan": {"Node Type": "Append", "Plans": [
           {"Node Type": "Seq Scan", "Relation Name": "a", "Filter": "(x > 1)"},
           {"Node Type": "Seq Scan", "Relation Name": "", "Alias": "b_alias", "Filter": null},
           {"Node Type": "Seq Scan", "Relation Name": 7, "Alias": "c_alias"},
           {"Node Type": "Seq Scan"},
           {"Node Type": "Seq Scan", "Relation Name": "a"},
           {"Node Type": "Parallel Seq Scan", "Relation Name": "p"},
           {"Node Type": "seq scan", "Relation Name": "lower"}]}})js",
       {std::nullopt,
        std::nullopt,
        std::nullopt,
        {"a", "b_alias", "c_alias", "Seq Scan", "a"},
        std::nullopt,
        {"Seq Scan on c_alias without filter", "Seq Scan on Seq Scan without filter",
         "Seq Scan on a without filter"}}},
      {"members of the wrong kind fall back to their defaults",
       R"({"Plan": {"Node Type": 5, "Actual Loops": "3", "Actual Rows": 4,
           "Shared Hit Blocks": 1.0, "Shared Read Blocks": -3, "Shared Dirtied Blocks": "7",
           "Shared Written Blocks": true, "Temp Read Blocks": null,
           "Temp Written Blocks": 18446744073709551616,
           "Plans": [1, null, "x", [], {"Plans": {"Node Type": "Seq Scan"}}]},
           "Planning Time": "1", "Execution Time": null})",
       {std::nullopt, std::nullopt, 4.0, {}, std::nullopt, {}}},
      {"a plan that is not an object", R"({"Plan": [{"Node Type": "Seq Scan"}]})", {}},
      {"rows summing to zero or less are absent",
       R"({"Plan": {"Actual Rows": 5, "Actual Loops": 0, "Plans": [
           {"Actual Rows": -2}, {"Actual Rows": 1}]}})",
       {}},
      {"buffers: each key to its own sum, saturating",
       R"({"Plan": {"Shared Hit Blocks": 18446744073709551615, "Shared Read Blocks": 2,
           "Shared Dirtied Blocks": 3, "Shared Written Blocks": 4, "Temp Read Blocks": 5,
           "Temp Written Blocks": 6, "Plans": [{"Shared Hit Blocks": 10,
           "Temp Written Blocks": 0}]}})",
       {std::nullopt, std::nullopt, std::nullopt, {}, BufferCounts{kMaxBlocks, 2, 3, 4, 5, 6}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = parse_explain_json(c.input);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(*summary, c.expected);
  }
}

// Thousands of levels must neither overflow the stack (parse, walk, destruction) nor slow down.
TEST(ParseExplainJson, DeepPlans) {
  constexpr int kDepth = 100000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) {
    text += R"({"Actual Rows": 1, "Shared Hit Blocks": 2, "Plans": [)";
  }
  // At the bottom, a scan, and a deeply nested member that is no plan, for the JSON value's
  // own destruction.
  text += R"({"Node Type": "Seq Scan", "Alias": "bottom", "Output": )" + std::string(kDepth, '[') +
          std::string(kDepth, ']') + "}";
  for (int i = 0; i < kDepth; ++i) {
    text += "]}";
  }
  auto summary = parse_explain_json(R"({"Plan": )" + text + "}");
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->total_rows, double{kDepth});
  EXPECT_EQ(summary->seq_scans, std::vector<std::string>{"bottom"});
  EXPECT_EQ(summary->warnings, std::vector<std::string>{"Seq Scan on bottom without filter"});
  ASSERT_TRUE(summary->buffers);
  EXPECT_EQ(summary->buffers->shared_hit, 2u * kDepth);
}

TEST(RenderPlanText, TimesRowsAndSections) {
  PlanSummary summary{12.3456,     0.126, 1e22, {"a", "b"}, BufferCounts{1, 2, 3, 4, 5, 6},
                      {"w1", "w2"}};
  EXPECT_EQ(render_plan_text(summary),
            "PG Explain Analysis\n"
            "\n"
            "Execution time: 0.13 ms\n"
            "Planning time: 12.35 ms\n"
            "Rows: 10000000000000000000000\n"
            "Seq scans: a, b\n"
            "Buffers:\n"
            "  shared hit/read/dirtied/written: 1/2/3/4\n"
            "  temp read/written: 5/6\n"
            "\n"
            "Warnings:\n"
            "- w1\n"
            "- w2\n");
  EXPECT_EQ(render_plan_text(PlanSummary{3.0, std::nullopt, std::nullopt, {}, {}, {}}),
            "PG Explain Analysis\n"
            "\n"
            "Execution time: unknown\n"
            "Planning time: 3.00 ms\n"
            "Rows: unknown\n"
            "Seq scans: none\n");
}

// Rows past the largest double: a word in text, null in JSON, never "inf" or "nan".
TEST(RenderPlanText, RowsThatOverflowADouble) {
  struct Case {
    const char* name;
    std::string plan;
    std::string rows_line;
    std::string json_rows;
  };
  const Case cases[] = {
      {"loops times rows", R"({"Plan": {"Actual Rows": 1e300, "Actual Loops": 1e10}})",
       "Rows: overflow\n", "\"total_rows\": null,"},
      {"a sum of finite products",
       R"({"Plan": {"Actual Rows": 1.7e308, "Plans": [{"Actual Rows": 1.7e308}]}})",
       "Rows: overflow\n", "\"total_rows\": null,"},
      {"infinities of both signs", R"({"Plan": {"Actual Rows": 1e300, "Actual Loops": 1e10,
           "Plans": [{"Actual Rows": -1e300, "Actual Loops": 1e10}]}})",
       "Rows: unknown\n", "\"total_rows\": null,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = parse_explain_json(c.plan);
    ASSERT_TRUE(summary) << summary.error().message;
    const std::string text = render_plan_text(*summary);
    EXPECT_NE(text.find(c.rows_line), std::string::npos) << text;
    const std::string json = write_plan_json(*summary);
    EXPECT_NE(json.find(c.json_rows), std::string::npos) << json;
    for (const std::string& output : {text, json}) {
      EXPECT_EQ(output.find("inf"), std::string::npos) << output;
      EXPECT_EQ(output.find("nan"), std::string::npos) << output;
    }
  }
}

TEST(FormatDecimals, RoundsTheExactValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {12.3456, 2, "12.35"}, {0.126, 2, "0.13"},
      {3.0, 2, "3.00"},      {-1.5, 2, "-1.50"},
      {0.125, 2, "0.12"},    {0.375, 2, "0.38"},
      {0.625, 2, "0.62"},    {1.015, 2, "1.01"},
      {2.355, 2, "2.35"},    {2.675, 2, "2.67"},
      {0.5, 0, "0"},         {1.5, 0, "2"},
      {2.5, 0, "2"},         {3.5, 0, "4"},
      {2000.0, 0, "2000"},   {-0.0, 0, "-0"},
      {1e-9, 2, "0.00"},     {0.995, 2, "0.99"},
      {0.9951, 2, "1.00"},   {4503599627370495.5, 0, "4503599627370496"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(format_decimals(c.value, c.decimals), c.text);
  }
  // glibc's printf works on the exact binary value too and breaks exact ties to even under the
  // default rounding mode: an independent reference over many values, dyadic ties included.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> spread(0.0, 1e6);
  for (int i = 0; i < 20000; ++i) {
    const double value = i % 2 == 0 ? spread(random) : static_cast<double>(random() % 4096) / 8;
    for (int decimals : {0, 2}) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      ASSERT_EQ(format_decimals(value, decimals), expected) << value;
    }
  }
}

TEST(WritePlanJson, Numbers) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {12.0, "12.0"},
      {2000.0, "2000.0"},
      {0.1, "0.1"},
      {12.3456, "12.3456"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {999999999999999.0, "999999999999999.0"},
      {1e15, "1.0e+15"},
      {1.5e300, "1.5e+300"},
      {1e-7, "1e-07"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PlanSummary summary;
    summary.total_rows = c.value;
    const std::string json = write_plan_json(summary);
    EXPECT_NE(json.find(std::string("\"total_rows\": ") + c.text + ",\n"), std::string::npos)
        << json;
  }
}

// Apart from the form of doubles, the output is the program's usual pretty JSON of the record.
TEST(WritePlanJson, LayoutMatchesPrettyJson) {
  const PlanSummary summary{0.5,
                            std::nullopt,
                            1.25,
                            {"a\"b", "tab\there", "\xC3\xA9t\xC3\xA9"},
                            BufferCounts{1, 0, 0, 0, 0, kMaxBlocks},
                            {}};
  nlohmann::ordered_json expected;
  expected["planning_time_ms"] = 0.5;
  expected["execution_time_ms"] = nullptr;
  expected["total_rows"] = 1.25;
  expected["seq_scans"] = summary.seq_scans;
  expected["buffers"] = {{"shared_hit", 1},     {"shared_read", 0}, {"shared_dirtied", 0},
                         {"shared_written", 0}, {"temp_read", 0},   {"temp_written", kMaxBlocks}};
  expected["warnings"] = nlohmann::ordered_json::array();
  EXPECT_EQ(write_plan_json(summary), report::pretty_json(expected));

  const PlanSummary empty;
  EXPECT_EQ(write_plan_json(empty),
            "{\n"
            "  \"planning_time_ms\": null,\n"
            "  \"execution_time_ms\": null,\n"
            "  \"total_rows\": null,\n"
            "  \"seq_scans\": [],\n"
            "  \"buffers\": null,\n"
            "  \"warnings\": []\n"
            "}\n");
}

}  // namespace
}  // namespace marbleton::pg
