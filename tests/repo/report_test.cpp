#include "repo/report.h"

#include <gtest/gtest.h>

#include "repo/pr_review.h"
#include "report/records.h"

namespace marbleton::repo {
namespace {

PrReviewReport empty_report() {
  PrReviewReport report;
  report.base = "main";
  report.head = "HEAD";
  return report;
}

PrFileReview file_review(std::string path, report::Severity previous, report::Severity current,
                         std::string trend, std::vector<std::string> added,
                         std::vector<std::string> resolved, std::vector<std::string> persistent) {
  PrFileReview file;
  file.path = std::move(path);
  file.previous_risk = previous;
  file.current_risk = current;
  file.risk_trend = std::move(trend);
  file.new_issues = std::move(added);
  file.resolved_issues = std::move(resolved);
  file.persistent_risk_factors = std::move(persistent);
  file.estimated_scan_from = "unknown";
  file.estimated_scan_to = "unknown";
  file.scan_delta = "unknown";
  return file;
}

PrReviewReport failing_report() {
  PrReviewReport report;
  report.base = "origin/main";
  report.head = "feature`x";
  report.summary = {report::Verdict::fail, 4, 1, 2, 3, 4, 5};
  PrFileReview grown = file_review("/r/a.sql", report::Severity::unknown, report::Severity::high,
                                   "regressed", {"CROSS_JOIN", "SELECT_STAR"}, {}, {});
  grown.estimated_scan_from = "1.00 TB";
  grown.estimated_scan_to = "12.00 TB";
  grown.scan_delta = "+11.00 TB";
  report.files.push_back(grown);
  report.files.push_back(file_review("/r/b.sql", report::Severity::medium, report::Severity::medium,
                                     "unchanged", {}, {"ORDER_BY_NO_LIMIT"},
                                     {"SELECT_STAR", "WIDE_JOIN_GRAPH"}));
  report.files.push_back(file_review("/r/c.sql", report::Severity::unknown,
                                     report::Severity::unknown, "unchanged", {}, {}, {}));
  return report;
}

TEST(PrText, EmptyPassingReview) {
  EXPECT_EQ(render_pr_text(empty_report()),
            "Tessaline PR Review\n"
            "Base: main\n"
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
}

TEST(PrText, FailingReviewListsEveryFile) {
  EXPECT_EQ(render_pr_text(failing_report()),
            "Tessaline PR Review\n"
            "Base: origin/main\n"
            "Head: feature`x\n"
            "\n"
            "PR status: FAIL\n"
            "\n"
            "4 changed SQL files\n"
            "1 new HIGH-risk queries\n"
            "2 query lost partition filter\n"
            "3 ORDER BY without LIMIT regressions\n"
            "4 possible join amplification regressions\n"
            "5 files increased estimated scan cost\n"
            "\n"
            "File: /r/a.sql\n"
            "Previous risk: UNKNOWN\n"
            "Current risk: HIGH\n"
            "Risk trend: regressed\n"
            "New issues:\n"
            "- CROSS_JOIN\n"
            "- SELECT_STAR\n"
            "Estimated scan: 1.00 TB -> 12.00 TB\n"
            "Estimated scan delta: +11.00 TB\n"
            "\n"
            "File: /r/b.sql\n"
            "Previous risk: MEDIUM\n"
            "Current risk: MEDIUM\n"
            "Risk trend: unchanged\n"
            "Resolved:\n"
            "- ORDER_BY_NO_LIMIT\n"
            "Still risky because:\n"
            "- SELECT_STAR\n"
            "- WIDE_JOIN_GRAPH\n"
            "Estimated scan: unknown -> unknown\n"
            "Estimated scan delta: unknown\n"
            "\n"
            "File: /r/c.sql\n"
            "Previous risk: UNKNOWN\n"
            "Current risk: UNKNOWN\n"
            "Risk trend: unchanged\n"
            "Estimated scan: unknown -> unknown\n"
            "Estimated scan delta: unknown\n");
}

TEST(PrCiText, SevenLines) {
  EXPECT_EQ(render_pr_ci_text(failing_report()),
            "PR status: FAIL\n"
            "Changed SQL files: 4\n"
            "New HIGH-risk queries: 1\n"
            "Partition filter regressions: 2\n"
            "ORDER BY without LIMIT regressions: 3\n"
            "Join amplification regressions: 4\n"
            "Files with higher estimated scan: 5\n");
}

TEST(PrMarkdown, EmptyPassingReviewHasNoFileSection) {
  EXPECT_EQ(render_pr_markdown(empty_report()),
            "# Tessaline PR Review\n"
            "\n"
            "## Summary\n"
            "\n"
            "- **Base:** `main`\n"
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

TEST(PrMarkdown, FailingReviewWithFiles) {
  EXPECT_EQ(render_pr_markdown(failing_report()),
            "# Tessaline PR Review\n"
            "\n"
            "## Summary\n"
            "\n"
            "- **Base:** `origin/main`\n"
            "- **Head:** `feature`x`\n"
            "- **PR status:** **FAIL**\n"
            "- **Changed SQL files:** 4\n"
            "- **New HIGH-risk queries:** 1\n"
            "- **Partition filter regressions:** 2\n"
            "- **ORDER BY without LIMIT regressions:** 3\n"
            "- **Join amplification regressions:** 4\n"
            "- **Files with higher estimated scan:** 5\n"
            "\n"
            "## Result\n"
            "\n"
            "This PR introduces new SQL risk regressions.\n"
            "\n"
            "## File Review\n"
            "\n"
            "### `/r/a.sql`\n"
            "\n"
            "- **Risk:** UNKNOWN -> HIGH (`regressed`)\n"
            "- **Estimated scan:** 1.00 TB -> 12.00 TB (`+11.00 TB`)\n"
            "- **New findings:** CROSS_JOIN, SELECT_STAR\n"
            "\n"
            "### `/r/b.sql`\n"
            "\n"
            "- **Risk:** MEDIUM -> MEDIUM (`unchanged`)\n"
            "- **Estimated scan:** unknown -> unknown (`unknown`)\n"
            "- **Resolved:** ORDER_BY_NO_LIMIT\n"
            "- **Still risky because:** SELECT_STAR, WIDE_JOIN_GRAPH\n"
            "\n"
            "### `/r/c.sql`\n"
            "\n"
            "- **Risk:** UNKNOWN -> UNKNOWN (`unchanged`)\n"
            "- **Estimated scan:** unknown -> unknown (`unknown`)\n"
            "- **Notes:** no rule-level changes detected\n"
            "\n");
}

TEST(PrMarkdown, TwoThousandFilesAreCutToTheCommentLimit) {
  PrReviewReport report = failing_report();
  report.files.clear();
  for (int i = 0; i < 2000; ++i) {
    report.files.push_back(
        file_review("/repository/warehouse/reports/query_" + std::to_string(i) + ".sql",
                    report::Severity::low, report::Severity::high, "regressed",
                    {"CROSS_JOIN", "FULL_TABLE_SCAN_LIKELY", "SELECT_STAR"}, {"MISSING_WHERE"},
                    {"LEADING_WILDCARD_LIKE"}));
  }
  const std::string markdown = render_pr_markdown(report);
  EXPECT_LE(markdown.size(), kMarkdownCommentLimit);
  // The verdict and the summary come first, whole.
  const std::string head = render_pr_markdown(failing_report());
  const std::size_t file_review_at = head.find("## File Review\n\n");
  ASSERT_NE(file_review_at, std::string::npos);
  EXPECT_EQ(markdown.substr(0, file_review_at), head.substr(0, file_review_at));
  // Whole sections only, in order, then the line that counts the rest.
  std::size_t shown = 0;
  for (std::size_t at = markdown.find("### `"); at != std::string::npos;
       at = markdown.find("### `", at + 1)) {
    const std::string header =
        "### `/repository/warehouse/reports/query_" + std::to_string(shown) + ".sql`\n";
    EXPECT_EQ(markdown.substr(at, header.size()), header);
    ++shown;
  }
  ASSERT_GT(shown, 100u);
  ASSERT_LT(shown, 2000u);
  const std::string last_line = "_" + std::to_string(2000 - shown) +
                                " more file(s) not shown to stay within the comment size "
                                "limit; `--json` has them all._\n";
  ASSERT_GE(markdown.size(), last_line.size());
  EXPECT_EQ(markdown.substr(markdown.size() - last_line.size()), last_line);
  EXPECT_EQ(markdown.substr(markdown.size() - last_line.size() - 2, 2), "\n\n");
  // Close to the limit: one more section (about 300 bytes) would not have fitted.
  EXPECT_GT(markdown.size() + 400, kMarkdownCommentLimit);
}

TEST(PrCostDiff, ListsOnlyGrownEstimates) {
  EXPECT_EQ(render_cost_diff_text(empty_report()),
            "SQL Cost Regression\n"
            "\n"
            "0 changed SQL files\n"
            "\n"
            "No scan cost regressions detected.\n");

  PrReviewReport report = failing_report();
  report.files[0].estimated_scan_from = "1 MB";
  report.files[0].estimated_scan_to = "12 MB";
  report.files[0].cost_regression = report::Severity::high;
  report.files[0].scan_increase_factor = "12.0x";
  report.files[0].cost_regression_reason = "Filter removed: id = 5";
  report.files[0].cost_recommendation = "Restore a selective WHERE or partition predicate.";
  report.files[1].cost_regression_reason = "shown only for listed files";
  report.files[2].cost_regression = report::Severity::low;
  report.files[2].scan_increase_factor = "1.5x";
  EXPECT_EQ(render_cost_diff_text(report),
            "SQL Cost Regression\n"
            "\n"
            "4 changed SQL files\n"
            "\n"
            "File: /r/a.sql\n"
            "\n"
            "Estimated scan change:\n"
            "Before: 1 MB\n"
            "After: 12 MB\n"
            "Increase: 12.0x\n"
            "\n"
            "Cost regression: HIGH\n"
            "\n"
            "Reason:\n"
            "Filter removed: id = 5\n"
            "\n"
            "Recommendation:\n"
            "Restore a selective WHERE or partition predicate.\n"
            "\n"
            "File: /r/c.sql\n"
            "\n"
            "Estimated scan change:\n"
            "Before: unknown\n"
            "After: unknown\n"
            "Increase: 1.5x\n"
            "\n"
            "Cost regression: LOW\n");
}

TEST(PrJson, FieldOrderAndNulls) {
  PrReviewReport report = failing_report();
  report.files.resize(1);
  report.files[0].cost_regression = report::Severity::high;
  report.files[0].scan_increase_factor = "12.0x";
  EXPECT_EQ(report::pretty_json(pr_review_json(report)),
            R"({
  "base": "origin/main",
  "head": "feature`x",
  "summary": {
    "status": "FAIL",
    "changed_sql_files": 4,
    "new_high_risk_queries": 1,
    "partition_filter_regressions": 2,
    "order_by_without_limit_regressions": 3,
    "possible_join_amplification_regressions": 4,
    "scan_cost_increase_files": 5
  },
  "files": [
    {
      "path": "/r/a.sql",
      "previous_risk": "UNKNOWN",
      "current_risk": "HIGH",
      "risk_trend": "regressed",
      "new_issues": [
        "CROSS_JOIN",
        "SELECT_STAR"
      ],
      "resolved_issues": [],
      "persistent_risk_factors": [],
      "estimated_scan_from": "1.00 TB",
      "estimated_scan_to": "12.00 TB",
      "scan_delta": "+11.00 TB",
      "cost_regression": "HIGH",
      "cost_regression_reason": null,
      "cost_recommendation": null,
      "scan_increase_factor": "12.0x",
      "new_findings": []
    }
  ]
}
)");
}

}  // namespace
}  // namespace marbleton::repo
