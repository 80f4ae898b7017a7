#include "analyzer/risk.h"

#include <gtest/gtest.h>

namespace marbleton::analyzer {
namespace {

using report::Finding;
using report::Severity;

Finding finding(std::string rule_id, Severity severity, std::string message = "m",
                std::string why = "w") {
  return Finding{std::move(rule_id), severity, std::move(message), std::move(why), {"e"}};
}

TEST(WorstRisk, Cases) {
  struct Case {
    std::vector<Severity> severities;
    Severity risk;
  };
  const Case cases[] = {
      {{}, Severity::low},
      {{Severity::unknown}, Severity::low},
      {{Severity::low}, Severity::low},
      {{Severity::medium, Severity::unknown}, Severity::medium},
      {{Severity::low, Severity::high, Severity::medium}, Severity::high},
  };
  for (const auto& c : cases) {
    std::vector<Finding> findings;
    for (auto severity : c.severities) {
      findings.push_back(finding("R", severity));
    }
    SCOPED_TRACE(report::severity_label(c.risk));
    EXPECT_EQ(worst_risk(findings), c.risk);
  }
}

TEST(WorstFinding, LastAmongEquals) {
  const std::vector<Finding> findings = {finding("A", Severity::high), finding("B", Severity::low),
                                         finding("C", Severity::high),
                                         finding("D", Severity::medium)};
  ASSERT_NE(worst_finding(findings), nullptr);
  EXPECT_EQ(worst_finding(findings)->rule_id, "C");
  EXPECT_EQ(worst_finding({}), nullptr);
}

TEST(RiskReasons, RuleIdInWordsThenMessage) {
  EXPECT_EQ(risk_reasons({finding("SELECT_STAR", Severity::high, "SELECT *"),
                          finding("ATHENA_COUNT_DISTINCT", Severity::low, "COUNT(DISTINCT ...)")}),
            (std::vector<std::string>{"select star: SELECT *",
                                      "athena count distinct: COUNT(DISTINCT ...)"}));
  EXPECT_EQ(risk_reasons({}),
            std::vector<std::string>{"No high-confidence anti-patterns detected by static rules"});
}

TEST(ImpactSummary, FirstMatchingSentence) {
  struct Case {
    std::vector<std::string> reasons;
    std::string impact;
  };
  const Case cases[] = {
      {{"select star: SELECT *", "missing where: No WHERE clause",
        "full table scan likely: Likely full table scan"},
       "Likely full table scan without selective filter"},
      {{"missing where: No WHERE clause"}, "Likely full table scan without selective filter"},
      {{"cross join: CROSS JOIN"}, "Possible join explosion (row amplification)"},
      {{"possible cartesian join: JOIN without ON/USING"},
       "Possible join explosion (row amplification)"},
      {{"select star: SELECT *", "cross join: CROSS JOIN"},
       "Possible join explosion (row amplification)"},
      {{"select star: SELECT *"}, "Wide result set may increase scan and network cost"},
      // Words only meet across the joining space.
      {{"x: select", "* y"}, "Wide result set may increase scan and network cost"},
      {{"in subquery: IN (SELECT ...)"}, ""},
      {{"No high-confidence anti-patterns detected by static rules"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.impact);
    EXPECT_EQ(impact_summary(c.reasons), c.impact);
  }
}

RiskReport sample_report() {
  return RiskReport{"queries/q.sql",
                    Severity::high,
                    {"select star: SELECT *", "missing where: No WHERE clause",
                     "full table scan likely: Likely full table scan", "cross join: CROSS JOIN"},
                    "1.23 TB"};
}

TEST(RenderRisk, FullText) {
  EXPECT_EQ(render_risk_text(sample_report()),
            "queries/q.sql\n"
            "Risk score: HIGH\n"
            "\n"
            "Reasons:\n"
            "- select star: SELECT *\n"
            "- missing where: No WHERE clause\n"
            "- full table scan likely: Likely full table scan\n"
            "- cross join: CROSS JOIN\n"
            "\n"
            "Impact: Likely full table scan without selective filter\n"
            "\n"
            "Estimated scan: 1.23 TB\n");
  const RiskReport quiet{"q.sql", Severity::low, {"in subquery: IN (SELECT ...)"}, "unknown"};
  EXPECT_EQ(render_risk_text(quiet),
            "q.sql\nRisk score: LOW\n\nReasons:\n- in subquery: IN (SELECT ...)\n\n"
            "Estimated scan: unknown\n");
}

TEST(RenderRisk, SummaryShowsThreeReasons) {
  EXPECT_EQ(render_risk_summary(sample_report()),
            "Tessaline Risk\n"
            "File: queries/q.sql\n"
            "Risk: HIGH\n"
            "Estimated scan: 1.23 TB\n"
            "Impact: Likely full table scan without selective filter\n"
            "Top reasons:\n"
            "- select star: SELECT *\n"
            "- missing where: No WHERE clause\n"
            "- full table scan likely: Likely full table scan\n");
  const RiskReport quiet{"q.sql", Severity::low, {"in subquery: IN (SELECT ...)"}, "unknown"};
  EXPECT_EQ(render_risk_summary(quiet),
            "Tessaline Risk\nFile: q.sql\nRisk: LOW\nEstimated scan: unknown\nTop reasons:\n"
            "- in subquery: IN (SELECT ...)\n");
}

TEST(RenderRisk, JsonInFieldOrder) {
  EXPECT_EQ(report::pretty_json(risk_report_to_json(sample_report())),
            R"({
  "file": "queries/q.sql",
  "risk_score": "HIGH",
  "reasons": [
    "select star: SELECT *",
    "missing where: No WHERE clause",
    "full table scan likely: Likely full table scan",
    "cross join: CROSS JOIN"
  ],
  "estimated_scan": "1.23 TB"
}
)");
}

TEST(BuildRiskReport, FromExplanationFindings) {
  report::SqlExplanation explanation;
  explanation.findings = {finding("SELECT_STAR", Severity::low, "SELECT *")};
  const RiskReport report = build_risk_report("f.sql", explanation, "0.00 TB");
  EXPECT_EQ(report.file, "f.sql");
  EXPECT_EQ(report.risk_score, Severity::low);
  EXPECT_EQ(report.reasons, std::vector<std::string>{"select star: SELECT *"});
  EXPECT_EQ(report.estimated_scan, "0.00 TB");
}

}  // namespace
}  // namespace marbleton::analyzer
