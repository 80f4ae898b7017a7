#include "main/default_review.h"

#include <gtest/gtest.h>

namespace marbleton {
namespace {

report::Finding finding(std::string rule, report::Severity severity, std::string message) {
  return {std::move(rule), severity, std::move(message), "why", {"evidence"}};
}

TEST(FailOnGate, ComparesTheWorstRankAndIgnoresUnknown) {
  using cli::RiskLevel;
  using report::Severity;
  struct Case {
    std::vector<Severity> severities;
    RiskLevel fail_on;
    bool tripped;
  };
  const Case cases[] = {
      {{}, RiskLevel::low, false},
      {{Severity::unknown}, RiskLevel::low, false},
      {{Severity::medium}, RiskLevel::low, true},
      {{Severity::medium}, RiskLevel::medium, true},
      {{Severity::medium}, RiskLevel::high, false},
      {{Severity::low, Severity::high}, RiskLevel::high, true},
  };
  for (const auto& c : cases) {
    std::vector<report::Finding> findings;
    for (auto severity : c.severities) {
      findings.push_back(finding("R", severity, "m"));
    }
    EXPECT_EQ(fail_on_tripped(findings, c.fail_on), c.tripped);
  }
}

TEST(DirReport, TextAndJson) {
  std::vector<DirFileReport> reports = {
      {"sql/a.sql",
       "Static analysis found 1 structured finding(s).",
       "medium",
       {finding("MISSING_WHERE", report::Severity::medium, "No WHERE clause")},
       {"Add selective predicates or a partition filter when possible"}},
      {"sql/b.sql", "Static analysis found no obvious anti-patterns.", "low", {}, {}},
  };
  EXPECT_EQ(render_dir_report(reports),
            "\nScanned 2 SQL file(s)\n"
            "\nsql/a.sql\n  Estimated Cost Impact: medium\n"
            "  - [MEDIUM] MISSING_WHERE: No WHERE clause\n"
            "\nsql/b.sql\n  Estimated Cost Impact: low\n");
  EXPECT_EQ(render_dir_report({}), "\nScanned 0 SQL file(s)\n");
  EXPECT_EQ(write_dir_report_json({}), "[]\n");
  EXPECT_EQ(write_dir_report_json({reports[1]}),
            "[\n  {\n    \"path\": \"sql/b.sql\",\n"
            "    \"summary\": \"Static analysis found no obvious anti-patterns.\",\n"
            "    \"estimated_cost_impact\": \"low\",\n    \"findings\": [],\n"
            "    \"suggestions\": []\n  }\n]\n");
}

}  // namespace
}  // namespace marbleton
