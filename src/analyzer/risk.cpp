#include "analyzer/risk.h"

#include <algorithm>

#include "text/text.h"

namespace marbleton::analyzer {

namespace {

constexpr const char* kNoFindingsReason =
    "No high-confidence anti-patterns detected by static rules";
constexpr std::size_t kSummaryReasons = 3;

}  // namespace

report::Severity worst_risk(const std::vector<report::Finding>& findings) {
  const report::Severity worst = report::worst_severity(findings);
  return worst == report::Severity::unknown ? report::Severity::low : worst;
}

std::vector<std::string> risk_reasons(const std::vector<report::Finding>& findings) {
  if (findings.empty()) {
    return {kNoFindingsReason};
  }
  std::vector<std::string> reasons;
  reasons.reserve(findings.size());
  for (const auto& finding : findings) {
    std::string words = text::lower_ascii(finding.rule_id);
    std::replace(words.begin(), words.end(), '_', ' ');
    reasons.push_back(words + ": " + finding.message);
  }
  return reasons;
}

std::string impact_summary(const std::vector<std::string>& reasons) {
  const std::string text = text::lower_ascii(text::join(reasons, " "));
  if (text::contains(text, "full table scan") || text::contains(text, "missing where")) {
    return "Likely full table scan without selective filter";
  }
  if (text::contains(text, "cartesian") || text::contains(text, "cross join")) {
    return "Possible join explosion (row amplification)";
  }
  if (text::contains(text, "select *")) {
    return "Wide result set may increase scan and network cost";
  }
  return "";
}

RiskReport build_risk_report(std::string file, const report::SqlExplanation& explanation,
                             std::string estimated_scan) {
  return RiskReport{std::move(file), worst_risk(explanation.findings),
                    risk_reasons(explanation.findings), std::move(estimated_scan)};
}

std::string render_risk_text(const RiskReport& report) {
  std::string out = report.file + "\n";
  out += "Risk score: " + std::string(report::severity_label(report.risk_score)) + "\n";
  out += "\nReasons:\n";
  for (const auto& reason : report.reasons) {
    out += "- " + reason + "\n";
  }
  const std::string impact = impact_summary(report.reasons);
  if (!impact.empty()) {
    out += "\nImpact: " + impact + "\n";
  }
  out += "\nEstimated scan: " + report.estimated_scan + "\n";
  return out;
}

std::string render_risk_summary(const RiskReport& report) {
  std::string out = "Tessaline Risk\n";
  out += "File: " + report.file + "\n";
  out += "Risk: " + std::string(report::severity_label(report.risk_score)) + "\n";
  out += "Estimated scan: " + report.estimated_scan + "\n";
  const std::string impact = impact_summary(report.reasons);
  if (!impact.empty()) {
    out += "Impact: " + impact + "\n";
  }
  out += "Top reasons:\n";
  const std::size_t shown = std::min(report.reasons.size(), kSummaryReasons);
  for (std::size_t i = 0; i < shown; ++i) {
    out += "- " + report.reasons[i] + "\n";
  }
  return out;
}

nlohmann::ordered_json risk_report_to_json(const RiskReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["file"] = report.file;
  out["risk_score"] = report::severity_label(report.risk_score);
  out["reasons"] = report.reasons;
  out["estimated_scan"] = report.estimated_scan;
  return out;
}

}  // namespace marbleton::analyzer
