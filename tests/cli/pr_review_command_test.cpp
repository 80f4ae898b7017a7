#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

const std::string kNouveau = "sql/nouveau_\xC3\xA9.sql";

// A pull request that regresses in every way the review counts, against the Athena dialect
// and a statistics file.
class PrReviewRegressions : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("sql/orders.sql", "select id from orders where ds = '2024-01-01' and id = 5\n");
    repo.write("sql/events.sql", "select * from events where ds = '2024-01-01' limit 10\n");
    repo.write("sql/keep.sql", "select * from keep\n");
    repo.write("sql/gone.sql", "select 1\n");
    repo.write("sql/old_name.sql", "select name from users where id = 1\n");
    repo.write("sql/same.sql", "select * from same where x = 1\n");
    repo.write("sql/sub/deep.sql", "select * from deep\n");
    repo.write("docs/README.md", "docs\n");
    repo.commit("base");
    repo.git({"tag", "base"});

    repo.write("sql/orders.sql", "select id from orders order by id\n");
    // The edited statement still selects every column: a HIGH finding at a statement the base
    // did not have.
    repo.write("sql/events.sql", "select * from events where id = 7 limit 10\n");
    repo.remove("sql/gone.sql");
    repo.git({"mv", "sql/old_name.sql", "sql/new_name.sql"});
    repo.write("sql/same.sql", "select *  from same where x = 1\n");
    repo.write(kNouveau, "select a.x from a join b\n");
    repo.write("docs/README.md", "changed\n");
    repo.commit("head");
    repo.write("sql/keep.sql", "select * from keep cross join other\n");  // not committed

    stats = repo.outside() / "stats.json";
    std::ofstream(stats) << R"({"orders": 1000000, "a": 5000,
      "tables": {"events": {"total_bytes": 1000000000000, "partition_columns": ["DS"],
                            "partitions_per_year": 365}}})";
  }

  RunResult review(std::vector<std::string> extra, const std::filesystem::path& cwd = {}) {
    std::vector<std::string> args = {"--dialect", "athena", "--stats-file", stats.string(),
                                     "pr-review", "--base", "base"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_marbleton(args, repo.run_options(cwd));
  }

  std::string at_root(const std::string& text) const {
    return replaced(text, "ROOT", repo.root().string());
  }

  GitRepo repo;
  std::filesystem::path stats;
};

const std::string kRegressionsText =
    "Tessaline PR Review\n"
    "Base: base\n"
    "Head: HEAD\n"
    "\n"
    "PR status: FAIL\n"
    "\n"
    "5 changed SQL files\n"
    "2 new HIGH-risk queries\n"
    "2 query lost partition filter\n"
    "1 ORDER BY without LIMIT regressions\n"
    "1 possible join amplification regressions\n"
    "2 files increased estimated scan cost\n"
    "\n"
    "File: ROOT/" +
    kNouveau +
    "\n"
    "Previous risk: UNKNOWN\n"
    "Current risk: HIGH\n"
    "Risk trend: regressed\n"
    "New issues:\n"
    "- FULL_TABLE_SCAN_LIKELY\n"
    "- MISSING_WHERE\n"
    "- POSSIBLE_CARTESIAN_JOIN\n"
    "Estimated scan: unknown -> 0.00 TB\n"
    "Estimated scan delta: unknown\n"
    "\n"
    "File: ROOT/sql/events.sql\n"
    "Previous risk: HIGH\n"
    "Current risk: HIGH\n"
    "Risk trend: unchanged\n"
    "New issues:\n"
    "- ATHENA_MISSING_PARTITION_FILTER\n"
    "Still risky because:\n"
    "- SELECT_STAR\n"
    "Estimated scan: 0.01 TB -> 0.70 TB\n"
    "Estimated scan delta: +0.69 TB\n"
    "\n"
    "File: ROOT/sql/same.sql\n"
    "Previous risk: HIGH\n"
    "Current risk: HIGH\n"
    "Risk trend: unchanged\n"
    "Still risky because:\n"
    "- ATHENA_MISSING_PARTITION_FILTER\n"
    "- SELECT_STAR\n"
    "Estimated scan: unknown -> unknown\n"
    "Estimated scan delta: unknown\n"
    "\n"
    "File: ROOT/sql/orders.sql\n"
    "Previous risk: UNKNOWN\n"
    "Current risk: MEDIUM\n"
    "Risk trend: regressed\n"
    "New issues:\n"
    "- ATHENA_ORDER_BY_WITHOUT_LIMIT\n"
    "- MISSING_WHERE\n"
    "Estimated scan: 0.00 TB -> 0.00 TB\n"
    "Estimated scan delta: +0.00 TB\n"
    "\n"
    "File: ROOT/sql/new_name.sql\n"
    "Previous risk: UNKNOWN\n"
    "Current risk: MEDIUM\n"
    "Risk trend: regressed\n"
    "New issues:\n"
    "- ATHENA_MISSING_PARTITION_FILTER\n"
    "Estimated scan: unknown -> unknown\n"
    "Estimated scan delta: unknown\n";

const std::string kRegressionsCi =
    "PR status: FAIL\n"
    "Changed SQL files: 5\n"
    "New HIGH-risk queries: 2\n"
    "Partition filter regressions: 2\n"
    "ORDER BY without LIMIT regressions: 1\n"
    "Join amplification regressions: 1\n"
    "Files with higher estimated scan: 2\n";

TEST_F(PrReviewRegressions, TextCiAndMarkdownFailTheGateAfterPrinting) {
  RunResult text = review({});
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, at_root(kRegressionsText));

  RunResult ci = review({"--ci"});
  EXPECT_EQ(ci.err, "");
  EXPECT_EQ(ci.status, 1);
  EXPECT_EQ(ci.out, kRegressionsCi);

  RunResult markdown = review({"--markdown"});
  EXPECT_EQ(markdown.err, "");
  EXPECT_EQ(markdown.status, 1);
  EXPECT_EQ(markdown.out,
            at_root("# Tessaline PR Review\n"
                    "\n"
                    "## Summary\n"
                    "\n"
                    "- **Base:** `base`\n"
                    "- **Head:** `HEAD`\n"
                    "- **PR status:** **FAIL**\n"
                    "- **Changed SQL files:** 5\n"
                    "- **New HIGH-risk queries:** 2\n"
                    "- **Partition filter regressions:** 2\n"
                    "- **ORDER BY without LIMIT regressions:** 1\n"
                    "- **Join amplification regressions:** 1\n"
                    "- **Files with higher estimated scan:** 2\n"
                    "\n"
                    "## Result\n"
                    "\n"
                    "This PR introduces new SQL risk regressions.\n"
                    "\n"
                    "## File Review\n"
                    "\n"
                    "### `" +
                    kNouveau +
                    "`\n"
                    "\n"
                    "- **Risk:** UNKNOWN -> HIGH (`regressed`)\n"
                    "- **Estimated scan:** unknown -> 0.00 TB (`unknown`)\n"
                    "- **New findings:** FULL_TABLE_SCAN_LIKELY, MISSING_WHERE, "
                    "POSSIBLE_CARTESIAN_JOIN\n"
                    "  - `" +
                    kNouveau +
                    ":1` MISSING_WHERE: No WHERE clause — Add "
                    "selective predicates or a partition filter when possible\n"
                    "  - `" +
                    kNouveau +
                    ":1` FULL_TABLE_SCAN_LIKELY: Likely full "
                    "table scan — Add selective predicates (or partition filters in "
                    "Athena) before running at scale\n"
                    "  - `" +
                    kNouveau +
                    ":1` POSSIBLE_CARTESIAN_JOIN: JOIN without "
                    "ON/USING — Add explicit ON/USING join predicates\n"
                    "\n"
                    "### `sql/events.sql`\n"
                    "\n"
                    "- **Risk:** HIGH -> HIGH (`unchanged`)\n"
                    "- **Estimated scan:** 0.01 TB -> 0.70 TB (`+0.69 TB`)\n"
                    "- **New findings:** ATHENA_MISSING_PARTITION_FILTER\n"
                    "  - `sql/events.sql:1` ATHENA_MISSING_PARTITION_FILTER: No obvious "
                    "Athena partition filter — Add a partition-aligned predicate "
                    "such as ds/date/year/month/day when available\n"
                    "- **Still risky because:** SELECT_STAR\n"
                    "\n"
                    "### `sql/same.sql`\n"
                    "\n"
                    "- **Risk:** HIGH -> HIGH (`unchanged`)\n"
                    "- **Estimated scan:** unknown -> unknown (`unknown`)\n"
                    "- **Still risky because:** ATHENA_MISSING_PARTITION_FILTER, "
                    "SELECT_STAR\n"
                    "\n"
                    "### `sql/orders.sql`\n"
                    "\n"
                    "- **Risk:** UNKNOWN -> MEDIUM (`regressed`)\n"
                    "- **Estimated scan:** 0.00 TB -> 0.00 TB (`+0.00 TB`)\n"
                    "- **New findings:** ATHENA_ORDER_BY_WITHOUT_LIMIT, "
                    "MISSING_WHERE\n"
                    "  - `sql/orders.sql:1` MISSING_WHERE: No WHERE clause — Add "
                    "selective predicates or a partition filter when possible\n"
                    "  - `sql/orders.sql:1` ATHENA_ORDER_BY_WITHOUT_LIMIT: ORDER BY "
                    "without LIMIT — Add LIMIT if you only need the top rows, or "
                    "sort later in a downstream step\n"
                    "\n"
                    "### `sql/new_name.sql`\n"
                    "\n"
                    "- **Risk:** UNKNOWN -> MEDIUM (`regressed`)\n"
                    "- **Estimated scan:** unknown -> unknown (`unknown`)\n"
                    "- **New findings:** ATHENA_MISSING_PARTITION_FILTER\n"
                    "  - `sql/new_name.sql:1` ATHENA_MISSING_PARTITION_FILTER: No obvious "
                    "Athena partition filter — Add a partition-aligned predicate "
                    "such as ds/date/year/month/day when available\n"
                    "\n"));
}

const std::string kRegressionsJson = R"({
  "base": "base",
  "head": "HEAD",
  "summary": {
    "status": "FAIL",
    "changed_sql_files": 5,
    "new_high_risk_queries": 2,
    "partition_filter_regressions": 2,
    "order_by_without_limit_regressions": 1,
    "possible_join_amplification_regressions": 1,
    "scan_cost_increase_files": 2
  },
  "files": [
    {
      "path": "ROOT/NOUVEAU",
      "previous_risk": "UNKNOWN",
      "current_risk": "HIGH",
      "risk_trend": "regressed",
      "new_issues": [
        "FULL_TABLE_SCAN_LIKELY",
        "MISSING_WHERE",
        "POSSIBLE_CARTESIAN_JOIN"
      ],
      "resolved_issues": [],
      "persistent_risk_factors": [],
      "estimated_scan_from": "unknown",
      "estimated_scan_to": "NOUVEAU_TO",
      "scan_delta": "unknown",
      "cost_regression": null,
      "cost_regression_reason": "Query is now likely to scan the full table.",
      "cost_recommendation": "Reintroduce narrowing filters before scanning the base table.",
      "scan_increase_factor": null,
      "new_findings": [
        {
          "rule_id": "MISSING_WHERE",
          "severity": "medium",
          "message": "No WHERE clause",
          "why_it_matters": "Queries without selective predicates may scan entire tables",
          "evidence": [
            "No WHERE clause detected"
          ],
          "line": 1,
          "column": 1,
          "locations": [
            {
              "line": 1,
              "column": 1
            }
          ]
        },
        {
          "rule_id": "FULL_TABLE_SCAN_LIKELY",
          "severity": "high",
          "message": "Likely full table scan",
          "why_it_matters": "This query shape is likely to scan most rows and can materially increase cost",
          "evidence": [
            "No selective WHERE/partition pruning detected"
          ],
          "line": 1,
          "column": 19,
          "locations": [
            {
              "line": 1,
              "column": 19
            }
          ]
        },
        {
          "rule_id": "POSSIBLE_CARTESIAN_JOIN",
          "severity": "high",
          "message": "JOIN without ON/USING",
          "why_it_matters": "A JOIN without a join condition can behave like a Cartesian product",
          "evidence": [
            "JOIN found but no ON/USING detected"
          ],
          "line": 1,
          "column": 19,
          "locations": [
            {
              "line": 1,
              "column": 19
            }
          ]
        }
      ]
    },
    {
      "path": "ROOT/sql/events.sql",
      "previous_risk": "HIGH",
      "current_risk": "HIGH",
      "risk_trend": "unchanged",
      "new_issues": [
        "ATHENA_MISSING_PARTITION_FILTER"
      ],
      "resolved_issues": [],
      "persistent_risk_factors": [
        "SELECT_STAR"
      ],
      "estimated_scan_from": "EVENTS_FROM",
      "estimated_scan_to": "EVENTS_TO",
      "scan_delta": "+0.69 TB",
      "cost_regression": "HIGH",
      "cost_regression_reason": "Partition filter removed or missing on events",
      "cost_recommendation": "Restore a partition predicate on the scanned table.",
      "scan_increase_factor": "70.0x",
      "new_findings": [
        {
          "rule_id": "ATHENA_MISSING_PARTITION_FILTER",
          "severity": "medium",
          "message": "No obvious Athena partition filter",
          "why_it_matters": "Athena cost is tied to scanned bytes, so missing partition pruning can make queries much more expensive",
          "evidence": [
            "WHERE clause present but no obvious partition/date predicate detected"
          ],
          "line": 1,
          "column": 1,
          "locations": [
            {
              "line": 1,
              "column": 1
            }
          ]
        }
      ]
    },
    {
      "path": "ROOT/sql/same.sql",
      "previous_risk": "HIGH",
      "current_risk": "HIGH",
      "risk_trend": "unchanged",
      "new_issues": [],
      "resolved_issues": [],
      "persistent_risk_factors": [
        "ATHENA_MISSING_PARTITION_FILTER",
        "SELECT_STAR"
      ],
      "estimated_scan_from": "unknown",
      "estimated_scan_to": "unknown",
      "scan_delta": "unknown",
      "cost_regression": null,
      "cost_regression_reason": null,
      "cost_recommendation": null,
      "scan_increase_factor": null,
      "new_findings": []
    },
    {
      "path": "ROOT/sql/orders.sql",
      "previous_risk": "UNKNOWN",
      "current_risk": "MEDIUM",
      "risk_trend": "regressed",
      "new_issues": [
        "ATHENA_ORDER_BY_WITHOUT_LIMIT",
        "MISSING_WHERE"
      ],
      "resolved_issues": [],
      "persistent_risk_factors": [],
      "estimated_scan_from": "ORDERS_FROM",
      "estimated_scan_to": "ORDERS_TO",
      "scan_delta": "+0.00 TB",
      "cost_regression": "LOW",
      "cost_regression_reason": "Filter removed: ds = '2024-01-01' and id = 5",
      "cost_recommendation": "Restore a selective WHERE or partition predicate.",
      "scan_increase_factor": "1.4x",
      "new_findings": [
        {
          "rule_id": "MISSING_WHERE",
          "severity": "medium",
          "message": "No WHERE clause",
          "why_it_matters": "Queries without selective predicates may scan entire tables",
          "evidence": [
            "No WHERE clause detected"
          ],
          "line": 1,
          "column": 1,
          "locations": [
            {
              "line": 1,
              "column": 1
            }
          ]
        },
        {
          "rule_id": "ATHENA_ORDER_BY_WITHOUT_LIMIT",
          "severity": "medium",
          "message": "ORDER BY without LIMIT",
          "why_it_matters": "Athena may need a large global sort, which can be expensive on large datasets",
          "evidence": [
            "ORDER BY detected without LIMIT"
          ],
          "line": 1,
          "column": 23,
          "locations": [
            {
              "line": 1,
              "column": 23
            }
          ]
        }
      ]
    },
    {
      "path": "ROOT/sql/new_name.sql",
      "previous_risk": "UNKNOWN",
      "current_risk": "MEDIUM",
      "risk_trend": "regressed",
      "new_issues": [
        "ATHENA_MISSING_PARTITION_FILTER"
      ],
      "resolved_issues": [],
      "persistent_risk_factors": [],
      "estimated_scan_from": "unknown",
      "estimated_scan_to": "unknown",
      "scan_delta": "unknown",
      "cost_regression": null,
      "cost_regression_reason": "Partition filter removed or missing on users",
      "cost_recommendation": "Restore a partition predicate on the scanned table.",
      "scan_increase_factor": null,
      "new_findings": [
        {
          "rule_id": "ATHENA_MISSING_PARTITION_FILTER",
          "severity": "medium",
          "message": "No obvious Athena partition filter",
          "why_it_matters": "Athena cost is tied to scanned bytes, so missing partition pruning can make queries much more expensive",
          "evidence": [
            "WHERE clause present but no obvious partition/date predicate detected"
          ],
          "line": 1,
          "column": 1,
          "locations": [
            {
              "line": 1,
              "column": 1
            }
          ]
        }
      ]
    }
  ]
}
)";

std::string regressions_json(const std::string& root, bool human_sizes) {
  std::string text = replaced(kRegressionsJson, "ROOT", root);
  text = replaced(text, "NOUVEAU_TO", human_sizes ? "5000 B" : "0.00 TB");
  text = replaced(text, "NOUVEAU", kNouveau);
  text = replaced(text, "EVENTS_FROM", human_sizes ? "10 GB" : "0.01 TB");
  text = replaced(text, "EVENTS_TO", human_sizes ? "700 GB" : "0.70 TB");
  text = replaced(text, "ORDERS_FROM", human_sizes ? "700000 B" : "0.00 TB");
  return replaced(text, "ORDERS_TO", human_sizes ? "1 MB" : "0.00 TB");
}

TEST_F(PrReviewRegressions, JsonAndCostDifference) {
  const std::string root = repo.root().string();
  RunResult json = review({"--json"});
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, regressions_json(root, false));

  // --cost-diff writes sizes for people in every form, JSON included.
  RunResult json_sizes = review({"--json", "--cost-diff"});
  EXPECT_EQ(json_sizes.status, 1);
  EXPECT_EQ(json_sizes.out, regressions_json(root, true));

  RunResult cost = review({"--cost-diff"});
  EXPECT_EQ(cost.err, "");
  EXPECT_EQ(cost.status, 1);
  EXPECT_EQ(cost.out, at_root("SQL Cost Regression\n"
                              "\n"
                              "5 changed SQL files\n"
                              "\n"
                              "File: ROOT/sql/events.sql\n"
                              "\n"
                              "Estimated scan change:\n"
                              "Before: 10 GB\n"
                              "After: 700 GB\n"
                              "Increase: 70.0x\n"
                              "\n"
                              "Cost regression: HIGH\n"
                              "\n"
                              "Reason:\n"
                              "Partition filter removed or missing on events\n"
                              "\n"
                              "Recommendation:\n"
                              "Restore a partition predicate on the scanned table.\n"
                              "\n"
                              "File: ROOT/sql/orders.sql\n"
                              "\n"
                              "Estimated scan change:\n"
                              "Before: 700000 B\n"
                              "After: 1 MB\n"
                              "Increase: 1.4x\n"
                              "\n"
                              "Cost regression: LOW\n"
                              "\n"
                              "Reason:\n"
                              "Filter removed: ds = '2024-01-01' and id = 5\n"
                              "\n"
                              "Recommendation:\n"
                              "Restore a selective WHERE or partition predicate.\n"));
}

TEST_F(PrReviewRegressions, FromASubdirectoryTheReviewIsTheSame) {
  RunResult sub = review({}, repo.root() / "sql");
  EXPECT_EQ(sub.err, "");
  EXPECT_EQ(sub.status, 1);
  EXPECT_EQ(sub.out, at_root(kRegressionsText));

  // --dir narrows the list; nothing below sql/sub changed.
  RunResult deep = review({"--ci", "--dir", "sub"}, repo.root() / "sql");
  EXPECT_EQ(deep.status, 0);
  EXPECT_EQ(deep.out,
            "PR status: PASS\n"
            "Changed SQL files: 0\n"
            "New HIGH-risk queries: 0\n"
            "Partition filter regressions: 0\n"
            "ORDER BY without LIMIT regressions: 0\n"
            "Join amplification regressions: 0\n"
            "Files with higher estimated scan: 0\n");
}

TEST_F(PrReviewRegressions, ErrorsEndTheRunBeforeAnyReport) {
  const std::string bad_base = repo.diff_complaint("no-such-rev...HEAD");
  const std::string bad_head = repo.diff_complaint("base...no-such-rev");
  const std::string outside = repo.diff_complaint("base...HEAD", repo.outside());
  ASSERT_FALSE(bad_base.empty());
  ASSERT_FALSE(outside.empty());
  TempDir empty_bin;
  struct Case {
    std::string setup;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  const Case cases[] = {
      {"a base that does not exist",
       {"pr-review", "--base", "no-such-rev"},
       {},
       {},
       "Error: git diff failed for pr-review mode: " + bad_base + "\n"},
      {"a head that does not exist",
       {"pr-review", "--base", "base", "--head", "no-such-rev"},
       {},
       {},
       "Error: git diff failed for pr-review mode: " + bad_head + "\n"},
      {"outside any repository",
       {"pr-review", "--base", "base"},
       repo.outside(),
       {},
       "Error: git diff failed for pr-review mode: " + outside + "\n"},
      {"git missing from the search path",
       {"pr-review", "--base", "base"},
       {},
       {{"PATH", empty_bin.path().string()}},
       "Error: failed to run git diff for pr-review mode: No such file or directory\n"},
      {"a statistics file that cannot be read",
       {"--stats-file", "/no/such/stats.json", "pr-review", "--base", "base"},
       {},
       {},
       "Error: failed to read stats file /no/such/stats.json: No such file or directory\n"},
      {"a revision git would take for an option",
       {"pr-review", "--base=--output=written.txt"},
       {},
       {},
       "Error: git diff failed for pr-review mode: refusing revision --output=written.txt "
       "because it starts with '-'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    RunOptions options = repo.run_options(c.cwd);
    for (const auto& [name, value] : c.env) {
      options.env[name] = value;
    }
    RunResult result = run_marbleton(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(repo.root() / "written.txt..HEAD"));
}

// A pull request whose only change is a bigger scan: the gate passes.
class PrReviewPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.sql", "select id from t where id = 1\n");
    repo.write("b.sql", "select id from t where id = 1\n");
    repo.commit("base");
    repo.git({"tag", "base"});
    repo.write("a.sql", "select id from t\n");
    repo.write("b.sql", "select id  from t where id = 1\n");
    repo.commit("head");
    stats = repo.outside() / "stats.json";
    std::ofstream(stats) << R"({"t": 100})";
  }

  RunResult review(std::vector<std::string> args) {
    return run_marbleton(args, repo.run_options());
  }

  GitRepo repo;
  std::filesystem::path stats;
};

TEST_F(PrReviewPasses, AGrownScanAloneDoesNotFail) {
  const std::string root = repo.root().string();
  RunResult text = review({"--stats-file", stats.string(), "pr-review", "--base", "base"});
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, replaced("Tessaline PR Review\n"
                               "Base: base\n"
                               "Head: HEAD\n"
                               "\n"
                               "PR status: PASS\n"
                               "\n"
                               "No new SQL risk regressions detected.\n"
                               "\n"
                               "2 changed SQL files\n"
                               "0 new HIGH-risk queries\n"
                               "0 query lost partition filter\n"
                               "0 ORDER BY without LIMIT regressions\n"
                               "0 possible join amplification regressions\n"
                               "1 files increased estimated scan cost\n"
                               "\n"
                               "File: ROOT/a.sql\n"
                               "Previous risk: UNKNOWN\n"
                               "Current risk: MEDIUM\n"
                               "Risk trend: regressed\n"
                               "New issues:\n"
                               "- MISSING_WHERE\n"
                               "Estimated scan: 0.00 TB -> 0.00 TB\n"
                               "Estimated scan delta: +0.00 TB\n"
                               "\n"
                               "File: ROOT/b.sql\n"
                               "Previous risk: UNKNOWN\n"
                               "Current risk: UNKNOWN\n"
                               "Risk trend: unchanged\n"
                               "Estimated scan: 0.00 TB -> 0.00 TB\n"
                               "Estimated scan delta: 0.00 TB\n",
                               "ROOT", root));

  RunResult markdown =
      review({"--stats-file", stats.string(), "pr-review", "--base", "base", "--markdown"});
  EXPECT_EQ(markdown.status, 0);
  const std::string tail = "## File Review\n";
  ASSERT_NE(markdown.out.find(tail), std::string::npos) << markdown.out;
  EXPECT_EQ(markdown.out.substr(markdown.out.find("## Result")),
            replaced("## Result\n"
                     "\n"
                     "No new SQL risk regressions detected.\n"
                     "\n"
                     "## File Review\n"
                     "\n"
                     "### `a.sql`\n"
                     "\n"
                     "- **Risk:** UNKNOWN -> MEDIUM (`regressed`)\n"
                     "- **Estimated scan:** 0.00 TB -> 0.00 TB (`+0.00 TB`)\n"
                     "- **New findings:** MISSING_WHERE\n"
                     "  - `a.sql:1` MISSING_WHERE: No WHERE clause — Add selective predicates or "
                     "a partition filter when possible\n"
                     "\n"
                     "### `b.sql`\n"
                     "\n"
                     "- **Risk:** UNKNOWN -> UNKNOWN (`unchanged`)\n"
                     "- **Estimated scan:** 0.00 TB -> 0.00 TB (`0.00 TB`)\n"
                     "- **Notes:** no rule-level changes detected\n"
                     "\n",
                     "ROOT", root));

  // A fixed figure applies to both sides, so nothing grows.
  RunResult fixed = review({"pr-review", "--base", "base", "--scan-tb", "1.5", "--cost-diff"});
  EXPECT_EQ(fixed.status, 0);
  EXPECT_EQ(fixed.out,
            "SQL Cost Regression\n"
            "\n"
            "2 changed SQL files\n"
            "\n"
            "No scan cost regressions detected.\n");
}

TEST_F(PrReviewPasses, NoChangesPass) {
  RunResult text = review({"pr-review", "--base", "HEAD"});
  EXPECT_EQ(text.err, "No changed SQL files under .\n");
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "Tessaline PR Review\n"
            "Base: HEAD\n"
            "Head: HEAD\n"
            "\n"
            "PR status: PASS\n"
            "\n"
            "No new SQL risk regressions detected.\n"
            "\n"
            "0 changed SQL files\n"
            "0 new HIGH-risk queries\n"
            "0 query lost partition filter\n"
            "0 ORDER BY without LIMIT regressions\n"
            "0 possible join amplification regressions\n"
            "0 files increased estimated scan cost\n");

  RunResult markdown = review({"pr-review", "--base", "HEAD", "--markdown"});
  EXPECT_EQ(markdown.status, 0);
  EXPECT_EQ(markdown.out,
            "# Tessaline PR Review\n"
            "\n"
            "## Summary\n"
            "\n"
            "- **Base:** `HEAD`\n"
            "- **Head:** `HEAD`\n"
            "- **PR status:** **PASS**\n"
            "- **Changed SQL files:** 0\n"
            "- **New HIGH-risk queries:** 0\n"
            "- **Partition filter regressions:** 0\n"
            "- **ORDER BY without LIMIT regressions:** 0\n"
            "- **Join amplification regressions:** 0\n"
            "- **Files with higher estimated scan:** 0\n"
            "\n"
            "## Result\n"
            "\n"
            "No new SQL risk regressions detected.\n"
            "\n");
}

// Revisions and paths as a hostile contributor or a careless user gives them.
class PrReviewRevisions : public ::testing::Test {
 protected:
  RunResult review(const std::vector<std::string>& args) const {
    return run_marbleton(args, repo.run_options());
  }

  GitRepo repo;
};

// Asked for "base:sql/evil[1].sql", which names no object, "git show" reads the text as a
// pathspec that matches the decoy and prints a commit holding the same query, which then passed
// for the base version. The file is new, so its HIGH risk fails the gate.
TEST_F(PrReviewRevisions, APathWithGlobCharactersIsReadAsAPathOnly) {
  repo.write("sql/keep.sql", "select id from keep where id = 1\n");
  repo.commit("base");
  repo.git({"tag", "base"});
  repo.write("sql/evil[1].sql", "SELECT * FROM users\n");
  repo.write("base:sql/evil1.sql", "SELECT * FROM users\n");  // the decoy, outside --dir
  repo.commit("head");

  RunResult result = review({"pr-review", "--base", "base", "--dir", "sql", "--ci"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("PR status: FAIL"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("New HIGH-risk queries: 1\n"), std::string::npos) << result.out;

  RunResult json = review({"--json", "pr-review", "--base", "base", "--dir", "sql"});
  EXPECT_EQ(json.status, 1);
  auto report = nlohmann::json::parse(json.out);
  ASSERT_EQ(report["files"].size(), 1u);
  EXPECT_EQ(report["files"][0]["path"], (repo.root() / "sql/evil[1].sql").string());
  EXPECT_EQ(report["files"][0]["previous_risk"], "UNKNOWN");
  EXPECT_EQ(report["files"][0]["current_risk"], "HIGH");
}

// A revision that names no commit is an error, whatever characters it holds; before, a range
// with a glob character was taken for a pathspec and the review passed with no files.
TEST_F(PrReviewRevisions, ARevisionThatNamesNoCommitIsAnError) {
  repo.write("sql/a.sql", "select id from a where id = 1\n");
  repo.commit("base");
  repo.write("sql/a.sql", "SELECT * FROM a\n");
  repo.commit("head");
  struct Case {
    std::vector<std::string> args;
    std::string range;
    std::string mode;  // the mode that ran, as the message names it
  };
  const Case cases[] = {
      {{"pr-review", "--base", "mian*"}, "mian*...HEAD", "pr-review mode"},
      {{"pr-review", "--base", "main", "--head", "HEAD?"}, "main...HEAD?", "pr-review mode"},
      {{"pr-review", "--base", "main:sql"}, "main:sql...HEAD", "pr-review mode"},
      {{"pr-review", "--base", "main~[1]"}, "main~[1]...HEAD", "pr-review mode"},
      {{"analyze", ".", "--changed-only", "--changed-base", "mian*"},
       "mian*..HEAD",
       "changed-only mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string complaint = repo.diff_complaint(c.range);
    ASSERT_FALSE(complaint.empty());
    RunResult result = review(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: git diff failed for " + c.mode + ": " + complaint + "\n");
  }
}

// The base branch fixed a query after the pull request's branch was cut: comparing with the
// base branch's tip would blame the pull request for the old version it still carries.
TEST_F(PrReviewRevisions, ComparesWithTheMergeBase) {
  repo.write("sql/report.sql", "SELECT * FROM sales\n");
  repo.write("sql/mine.sql", "select id from t where id = 1\n");
  repo.commit("start");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("sql/mine.sql", "select id, name from t where id = 1\n");
  repo.commit("feature work");
  repo.git({"checkout", "-q", "main"});
  repo.write("sql/report.sql", "select region from sales where ds = '2024-01-01'\n");
  repo.write("sql/new_on_main.sql", "select 1\n");
  repo.commit("fix on main");
  repo.git({"checkout", "-q", "feature"});

  RunResult result = review({"--json", "pr-review", "--base", "main"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  auto report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["base"], "main");
  EXPECT_EQ(report["summary"]["status"], "PASS");
  EXPECT_EQ(report["summary"]["changed_sql_files"], 1);
  ASSERT_EQ(report["files"].size(), 1u);
  EXPECT_EQ(report["files"][0]["path"], (repo.root() / "sql/mine.sql").string());

  // Once main is merged in, main is an ancestor of the head and is compared as it is.
  repo.git({"merge", "-q", "--no-edit", "main"});
  repo.write("sql/report.sql", "SELECT * FROM sales\n");
  repo.commit("undo the fix");
  RunResult merged = review({"--json", "pr-review", "--base", "main"});
  EXPECT_EQ(merged.status, 1);
  auto after = nlohmann::json::parse(merged.out);
  EXPECT_EQ(after["summary"]["new_high_risk_queries"], 1);
  EXPECT_EQ(after["summary"]["changed_sql_files"], 2);
}

}  // namespace
}  // namespace marbleton::testing
