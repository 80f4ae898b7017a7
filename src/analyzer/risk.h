#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/records.h"

// The verdict on one query's findings, and the report of the risk command.
namespace marbleton::analyzer {

using report::worst_finding;

// The worst finding's severity; low for no findings or an unknown worst.
report::Severity worst_risk(const std::vector<report::Finding>& findings);

// One reason per finding, "{rule id in lower-case words}: {message}"; for no findings the single
// reason "No high-confidence anti-patterns detected by static rules".
std::vector<std::string> risk_reasons(const std::vector<report::Finding>& findings);

// One sentence on what the reasons mean for cost, or the empty text.
std::string impact_summary(const std::vector<std::string>& reasons);

struct RiskReport {
  std::string file;                                     // as given on the command line
  report::Severity risk_score = report::Severity::low;  // worst_risk of the findings
  std::vector<std::string> reasons;                     // never empty
  std::string estimated_scan;
};

RiskReport build_risk_report(std::string file, const report::SqlExplanation& explanation,
                             std::string estimated_scan);

// The full text report; every line ends in a line feed.
std::string render_risk_text(const RiskReport& report);
// The short form: the estimate, the impact and at most three reasons.
std::string render_risk_summary(const RiskReport& report);
// The report as a JSON object with its keys in field order.
nlohmann::ordered_json risk_report_to_json(const RiskReport& report);

}  // namespace marbleton::analyzer
