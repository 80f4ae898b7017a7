#include "analyzer/guard.h"

#include <gtest/gtest.h>

namespace marbleton::analyzer {
namespace {

using RiskLevel = level::Level;
using report::Finding;
using report::Severity;

const Finding kSelectStar{"SELECT_STAR",
                          Severity::high,
                          "SELECT *",
                          "Select star reads unnecessary columns and usually increases scan cost",
                          {"SELECT *"}};
const Finding kMissingWhere{"MISSING_WHERE",
                            Severity::medium,
                            "No WHERE clause",
                            "Queries without selective predicates may scan entire tables",
                            {"No WHERE clause detected"}};
const Finding kFullScan{
    "FULL_TABLE_SCAN_LIKELY",
    Severity::high,
    "Likely full table scan",
    "This query shape is likely to scan most rows and can materially increase cost",
    {"No selective WHERE/partition pruning detected"}};
const Finding kInSubquery{
    "IN_SUBQUERY",
    Severity::low,
    "IN (SELECT ...)",
    "IN subqueries can be less efficient than equivalent JOIN/EXISTS patterns",
    {"IN (SELECT ...) detected"}};
const Finding kModelUnknown{"MODEL_NOTE", Severity::unknown, "note", "why", {}};

TEST(GuardPolicy, Cases) {
  struct Case {
    std::string name;
    std::vector<Finding> findings;
    RiskLevel threshold;
    std::vector<std::string> deny;
    std::vector<std::string> reasons;
    report::Verdict status;
    Severity risk;
    std::vector<std::string> blocking;
    std::optional<std::string> why_blocked;
  };
  const Case cases[] = {
      {"high finding at the default threshold",
       {kSelectStar},
       RiskLevel::high,
       {},
       {},
       report::Verdict::fail,
       Severity::high,
       {"SELECT_STAR"},
       kSelectStar.why_it_matters},
      {"medium finding at the default threshold",
       {kMissingWhere},
       RiskLevel::high,
       {},
       {},
       report::Verdict::pass,
       Severity::medium,
       {},
       std::nullopt},
      {"above a medium threshold",
       {kSelectStar, kMissingWhere, kFullScan},
       RiskLevel::medium,
       {},
       {"maximum risk threshold exceeded (worst=HIGH, threshold=MEDIUM)"},
       report::Verdict::fail,
       Severity::high,
       {"FULL_TABLE_SCAN_LIKELY", "MISSING_WHERE", "SELECT_STAR"},
       kFullScan.why_it_matters},
      {"exactly at the threshold",
       {kMissingWhere},
       RiskLevel::medium,
       {},
       {},
       report::Verdict::fail,
       Severity::medium,
       {"MISSING_WHERE"},
       kMissingWhere.why_it_matters},
      {"low threshold blocks everything",
       {kInSubquery, kMissingWhere},
       RiskLevel::low,
       {},
       {"maximum risk threshold exceeded (worst=MEDIUM, threshold=LOW)"},
       report::Verdict::fail,
       Severity::medium,
       {"IN_SUBQUERY", "MISSING_WHERE"},
       kMissingWhere.why_it_matters},
      {"deny rule in lower case",
       {kSelectStar},
       RiskLevel::high,
       {"select_star"},
       {"deny-rule matched SELECT_STAR (SELECT *)"},
       report::Verdict::fail,
       Severity::high,
       {"SELECT_STAR"},
       kSelectStar.why_it_matters},
      {"deny on a milder finding, why from the worst",
       {kMissingWhere, kInSubquery},
       RiskLevel::high,
       {"In_Subquery"},
       {"deny-rule matched IN_SUBQUERY (IN (SELECT ...))"},
       report::Verdict::fail,
       Severity::medium,
       {"IN_SUBQUERY"},
       kMissingWhere.why_it_matters},
      {"deny rules are not trimmed",
       {kMissingWhere},
       RiskLevel::high,
       {" MISSING_WHERE"},
       {},
       report::Verdict::pass,
       Severity::medium,
       {},
       std::nullopt},
      {"unknown deny rule",
       {kMissingWhere},
       RiskLevel::high,
       {"NO_SUCH_RULE"},
       {},
       report::Verdict::pass,
       Severity::medium,
       {},
       std::nullopt},
      {"no findings",
       {},
       RiskLevel::low,
       {"SELECT_STAR"},
       {},
       report::Verdict::pass,
       Severity::low,
       {},
       std::nullopt},
      {"unknown severity never reaches a threshold",
       {kModelUnknown},
       RiskLevel::low,
       {},
       {},
       report::Verdict::pass,
       Severity::low,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reasons = evaluate_guard(c.findings, c.threshold, c.deny);
    EXPECT_EQ(reasons, c.reasons);
    const GuardReport report = build_guard_report(c.findings, c.threshold, reasons);
    EXPECT_EQ(report.policy, "default");
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.risk, c.risk);
    EXPECT_EQ(report.blocking_violations, c.blocking);
    EXPECT_EQ(report.why_blocked, c.why_blocked);
  }
}

TEST(GuardPolicy, DeniedRuleIdEndsAtWhiteSpace) {
  const Finding odd{"ODD\xE2\x80\x83RULE", Severity::low, "m", "w", {}};
  const auto reasons = evaluate_guard({odd}, RiskLevel::high, {"odd\xE2\x80\x83rule"});
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(build_guard_report({odd}, RiskLevel::high, reasons).blocking_violations,
            std::vector<std::string>{"ODD"});
}

TEST(RenderGuard, Text) {
  const auto reasons = evaluate_guard({kMissingWhere, kSelectStar}, RiskLevel::medium, {});
  EXPECT_EQ(render_guard_text(
                build_guard_report({kMissingWhere, kSelectStar}, RiskLevel::medium, reasons)),
            "Tessaline Guard\n"
            "Policy: default\n"
            "\n"
            "Status: FAIL\n"
            "Risk: HIGH\n"
            "\n"
            "Blocking violations\n"
            "- MISSING_WHERE\n"
            "- SELECT_STAR\n"
            "\n"
            "Why blocked\n"
            "Select star reads unnecessary columns and usually increases scan cost\n"
            "\n"
            "Exit code: 2\n");
  EXPECT_EQ(render_guard_text(build_guard_report({kMissingWhere}, RiskLevel::high, {})),
            "Tessaline Guard\nPolicy: default\n\nStatus: PASS\nRisk: MEDIUM\n\n"
            "No blocking violations found.\n");
}

TEST(RenderGuard, JsonWithSortedKeys) {
  const std::vector<Finding> findings = {kMissingWhere};
  const auto reasons = evaluate_guard(findings, RiskLevel::high, {"missing_where"});
  const GuardReport report = build_guard_report(findings, RiskLevel::high, reasons);
  EXPECT_EQ(report::pretty_json(guard_output_json("q.sql", findings, report, reasons)),
            R"json({
  "blocked": true,
  "file": "q.sql",
  "findings": [
    {
      "evidence": [
        "No WHERE clause detected"
      ],
      "message": "No WHERE clause",
      "rule_id": "MISSING_WHERE",
      "severity": "medium",
      "why_it_matters": "Queries without selective predicates may scan entire tables"
    }
  ],
  "guard": {
    "blocking_violations": [
      "MISSING_WHERE"
    ],
    "policy": "default",
    "risk": "MEDIUM",
    "status": "FAIL",
    "why_blocked": "Queries without selective predicates may scan entire tables"
  },
  "reasons": [
    "deny-rule matched MISSING_WHERE (No WHERE clause)"
  ],
  "risk_score": "MEDIUM"
}
)json");
  const GuardReport pass = build_guard_report({}, RiskLevel::high, {});
  EXPECT_EQ(report::pretty_json(guard_output_json("q.sql", {}, pass, {})),
            R"json({
  "blocked": false,
  "file": "q.sql",
  "findings": [],
  "guard": {
    "blocking_violations": [],
    "policy": "default",
    "risk": "LOW",
    "status": "PASS",
    "why_blocked": null
  },
  "reasons": [],
  "risk_score": "LOW"
}
)json");
}

}  // namespace
}  // namespace marbleton::analyzer
