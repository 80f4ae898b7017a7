// The review without a subcommand, run as a user would: the built binary in a temporary
// working directory, comparing standard output, standard error and the exit status exactly.
#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton {
namespace {

using testing::run_marbleton;
using testing::RunOptions;
using testing::TempDir;

const char kSelectStarText[] =
    "\nSummary:\nStatic analysis found 3 structured finding(s).\n\n"
    "Estimated Cost Impact: high\nConfidence: medium\n"
    "\nFindings:\n"
    " - [HIGH] SELECT_STAR: SELECT *\n"
    "   Why: Select star reads unnecessary columns and usually increases scan cost\n"
    "   Evidence: SELECT *\n"
    " - [MEDIUM] MISSING_WHERE: No WHERE clause\n"
    "   Why: Queries without selective predicates may scan entire tables\n"
    "   Evidence: No WHERE clause detected\n"
    " - [HIGH] FULL_TABLE_SCAN_LIKELY: Likely full table scan\n"
    "   Why: This query shape is likely to scan most rows and can materially increase cost\n"
    "   Evidence: No selective WHERE/partition pruning detected\n"
    "\nRisks:\n"
    " - SELECT * can scan unnecessary columns and increase cost\n"
    " - No WHERE clause may trigger a full table scan\n"
    " - Likely full table scan due to missing selective filters\n"
    "\nSuggestions:\n"
    " - Project only the columns you need\n"
    " - Add selective predicates or a partition filter when possible\n"
    " - Add selective predicates (or partition filters in Athena) before running at scale\n"
    " - Consider adding a LIMIT during ad hoc exploration\n";

class DefaultReview : public ::testing::Test {
 protected:
  testing::RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) {
      options.cwd = dir_.path();
    }
    return run_marbleton(args, options);
  }
  TempDir dir_;
};

TEST_F(DefaultReview, InputErrorsAreBareWithStatusTwo) {
  dir_.write("latin1.sql", "select '\xE9t\xE9' from t");
  std::filesystem::create_directory(dir_.path() / "folder.sql");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "Provide exactly one of --sql, --file, or --dir\n"},
      {{"--sql", "select 1", "--file", "missing.sql"},
       "Provide exactly one of --sql, --file, or --dir\n"},
      {{"--file", "a.sql", "--dir", "."}, "Provide exactly one of --sql, --file, or --dir\n"},
      {{"--static-only", "--file", "missing.sql"},
       "failed to read missing.sql: No such file or directory\n"},
      {{"--static-only", "--file", "latin1.sql"},
       "failed to read latin1.sql: stream did not contain valid UTF-8\n"},
      {{"--static-only", "--file", "folder.sql"}, "failed to read folder.sql: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto result = run(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 2);
  }
}

TEST_F(DefaultReview, BrokenConfigurationIsReportedBeforeTheInput) {
  dir_.write("marbleton.toml", "static_only = \"true\"\n");
  auto result = run({});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: failed to parse marbleton.toml: TOML parse error at line 1, column 15\n  |\n"
            "1 | static_only = \"true\"\n"
            "  |               ^^^^^^\ninvalid type: string \"true\", expected a boolean\n");
  EXPECT_EQ(result.status, 1);

  auto missing = run({"--config", "nope.toml", "--sql", "select 1"});
  EXPECT_EQ(missing.err, "Error: failed to read nope.toml: No such file or directory\n");
  EXPECT_EQ(missing.status, 1);
}

TEST_F(DefaultReview, ConfigurationKeyTooDeepIsAnErrorNotACrash) {
  std::string key = "a";
  for (int i = 1; i < 50000; ++i) {
    key += ".a";
  }
  dir_.write("marbleton.toml", "static_only = true\n" + key + " = 1\n");
  auto result = run({"--sql", "select 1"});
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(
      result.err.starts_with("Error: failed to parse marbleton.toml: TOML parse error at line 2, "
                             "column 1\n  |\n2 | a.a.a"))
      << result.err.substr(0, 200);
  EXPECT_TRUE(result.err.ends_with("\n  | ^\nkey nests tables deeper than 128 levels\n"))
      << result.err.substr(0, 200);
  EXPECT_EQ(result.status, 1);
}

TEST_F(DefaultReview, InlineSqlTextAndJson) {
  auto text = run({"--static-only", "--sql", "SELECT * FROM orders"});
  EXPECT_EQ(text.out, kSelectStarText);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 0);

  auto json = run({"--static-only", "--json", "--sql", "select id from t where id = 1 limit 1"});
  EXPECT_EQ(json.out,
            "{\n  \"summary\": \"Static analysis found no obvious anti-patterns.\",\n"
            "  \"tables\": [],\n  \"joins\": [],\n  \"filters\": [],\n  \"risks\": [],\n"
            "  \"suggestions\": [],\n  \"anti_patterns\": [],\n  \"findings\": [],\n"
            "  \"estimated_cost_impact\": \"low\",\n  \"confidence\": \"high\"\n}\n");
  EXPECT_EQ(json.status, 0);
}

TEST_F(DefaultReview, FileReviewNamesTheFileWhenNothingIsFound) {
  dir_.write("clean.sql", "select id from t where id = 1 limit 1\n");
  auto result = run({"--static-only", "--file", "clean.sql"});
  EXPECT_EQ(result.out,
            "\nSummary:\nStatic analysis for clean.sql\n\n"
            "Estimated Cost Impact: low\nConfidence: high\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(DefaultReview, FailOnGateFromCommandLineOrConfiguration) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    int status;
  };
  // "select id from t" has exactly one finding, MISSING_WHERE, of severity medium.
  const Case cases[] = {
      {{"--fail-on", "low"}, "", 1},   {{"--fail-on", "medium"}, "", 1},
      {{"--fail-on", "high"}, "", 0},  {{}, "fail_on = \"medium\"\n", 1},
      {{}, "fail_on = \"HIGH\"\n", 0}, {{"--fail-on", "high"}, "fail_on = \"low\"\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + c.config);
    dir_.write("marbleton.toml", c.config);
    std::vector<std::string> args = {"--static-only", "--sql", "select id from t"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = run(args);
    // A level the gate does not know sets no gate; the run says so.
    EXPECT_EQ(result.err,
              c.config == "fail_on = \"HIGH\"\n"
                  ? "warning: marbleton.toml:1: fail_on: unknown value \"HIGH\" has "
                    "no effect; accepted values: low, medium, high; did you mean high?\n"
                  : "");
    EXPECT_NE(result.out.find("[MEDIUM] MISSING_WHERE"), std::string::npos) << result.out;
    EXPECT_EQ(result.status, c.status);
  }
}

TEST_F(DefaultReview, ConfigurationRulesAndSuppressionComments) {
  dir_.write("marbleton.toml",
             "static_only = true\n[rules.SELECT_STAR]\nenabled = false\n"
             "[rules.MISSING_WHERE]\nseverity = \"low\"\n");
  dir_.write("q.sql", "-- marbleton: disable=full_table_scan_likely\nSELECT * FROM orders\n");
  // The summary counts the findings before the rule controls; the cost level follows the worst
  // finding left after them; the suppressed and disabled rules keep their risks and suggestions.
  auto result = run({"--file", "q.sql"});
  EXPECT_EQ(
      result.out,
      "\nSummary:\nStatic analysis found 2 structured finding(s).\n\n"
      "Estimated Cost Impact: low\nConfidence: medium\n"
      "\nFindings:\n"
      " - [LOW] MISSING_WHERE: No WHERE clause\n"
      "   Why: Queries without selective predicates may scan entire tables\n"
      "   Evidence: No WHERE clause detected\n"
      "\nRisks:\n"
      " - SELECT * can scan unnecessary columns and increase cost\n"
      " - No WHERE clause may trigger a full table scan\n"
      " - Likely full table scan due to missing selective filters\n"
      "\nSuggestions:\n"
      " - Project only the columns you need\n"
      " - Add selective predicates or a partition filter when possible\n"
      " - Add selective predicates (or partition filters in Athena) before running at scale\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(DefaultReview, DirectoryReportTextJsonAndGate) {
  dir_.write("sql/b.sql", "select id from t where id = 1 limit 1\n");
  dir_.write("sql/a/x.sql", "select id from t\n");
  dir_.write("sql/notes.txt", "select * from t\n");
  dir_.write("sql/q.query", "select * from t where a = 1 limit 1\n");

  auto text = run({"--dir", "sql", "--fail-on", "medium"});
  EXPECT_EQ(text.out,
            "\nScanned 2 SQL file(s)\n"
            "\nsql/a/x.sql\n  Estimated Cost Impact: medium\n"
            "  - [MEDIUM] MISSING_WHERE: No WHERE clause\n"
            "\nsql/b.sql\n  Estimated Cost Impact: low\n");
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 1);

  // The configured pattern wins over an explicit --glob; directory reviews never need a model.
  dir_.write("marbleton.toml", "glob = \"*.query\"\n");
  RunOptions no_model;
  no_model.env["LOCAL_LLM_MODEL"] = std::nullopt;
  auto json = run({"--provider", "local", "--dir", "sql", "--glob", "*.sql", "--json"}, no_model);
  EXPECT_EQ(json.out,
            "[\n  {\n    \"path\": \"sql/q.query\",\n"
            "    \"summary\": \"Static analysis found 1 structured finding(s).\",\n"
            "    \"estimated_cost_impact\": \"medium\",\n    \"findings\": [\n      {\n"
            "        \"rule_id\": \"SELECT_STAR\",\n        \"severity\": \"high\",\n"
            "        \"message\": \"SELECT *\",\n"
            "        \"why_it_matters\": \"Select star reads unnecessary columns and usually "
            "increases scan cost\",\n"
            "        \"evidence\": [\n          \"SELECT *\"\n        ],\n"
            "        \"line\": 1,\n        \"column\": 1,\n        \"locations\": [\n"
            "          {\n            \"line\": 1,\n            \"column\": 1\n          }\n"
            "        ]\n      }\n    ],\n"
            "    \"suggestions\": [\n      \"Project only the columns you need\"\n    ]\n"
            "  }\n]\n");
  EXPECT_EQ(json.status, 0);
}

TEST_F(DefaultReview, DirectoryEdgeCases) {
  std::filesystem::create_directory(dir_.path() / "empty");
  auto empty_text = run({"--dir", "empty"});
  EXPECT_EQ(empty_text.out, "\nScanned 0 SQL file(s)\n");
  EXPECT_EQ(empty_text.status, 0);
  auto empty_json = run({"--dir", "empty", "--json"});
  EXPECT_EQ(empty_json.out, "[]\n");

  auto missing = run({"--dir", "nowhere"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: nowhere: No such file or directory\n");
  EXPECT_EQ(missing.status, 1);

  // One unreadable file ends the run before anything is printed, and the error names it.
  dir_.write("mixed/a.sql", "select 1 from t where x = 1\n");
  dir_.write("mixed/b.sql", "select '\xFF' from t\n");
  auto bad = run({"--dir", "mixed"});
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: mixed/b.sql: stream did not contain valid UTF-8\n");
  EXPECT_EQ(bad.status, 1);
}

}  // namespace
}  // namespace marbleton
