#include "analyzer/guard.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "analyzer/risk.h"
#include "text/text.h"

namespace marbleton::analyzer {

namespace {

constexpr std::string_view kDenyPrefix = "deny-rule matched ";

// The text up to the first (Unicode) white space.
std::string_view first_word(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t length = 0;
    if (text::whitespace_at(text, i, length)) {
      return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> evaluate_guard(const std::vector<report::Finding>& findings,
                                        level::Level threshold,
                                        const std::vector<std::string>& deny_rules) {
  std::vector<std::string> reasons;
  if (const report::Finding* worst = worst_finding(findings)) {
    if (level::rank(worst->severity) > level::rank(threshold)) {
      reasons.push_back(std::string("maximum risk threshold exceeded (worst=") +
                        report::severity_label(worst->severity) +
                        ", threshold=" + level::label(threshold) + ")");
    }
  }
  std::set<std::string> denied;
  for (const auto& rule : deny_rules) {
    denied.insert(text::upper_ascii(rule));
  }
  for (const auto& finding : findings) {
    if (denied.count(text::upper_ascii(finding.rule_id)) != 0) {
      reasons.push_back(std::string(kDenyPrefix) + finding.rule_id + " (" + finding.message + ")");
    }
  }
  return reasons;
}

GuardReport build_guard_report(const std::vector<report::Finding>& findings, level::Level threshold,
                               const std::vector<std::string>& reasons) {
  const int threshold_rank = level::rank(threshold);
  std::vector<std::string> blocking;
  bool reaches_threshold = false;
  for (const auto& finding : findings) {
    if (report::severity_rank(finding.severity) >= threshold_rank) {
      blocking.push_back(finding.rule_id);
      reaches_threshold = true;
    }
  }
  for (const auto& reason : reasons) {
    std::string_view text = reason;
    if (text.substr(0, kDenyPrefix.size()) != kDenyPrefix) {
      continue;
    }
    std::string rule(first_word(text.substr(kDenyPrefix.size())));
    if (std::find(blocking.begin(), blocking.end(), rule) == blocking.end()) {
      blocking.push_back(std::move(rule));
    }
  }
  std::sort(blocking.begin(), blocking.end());
  blocking.erase(std::unique(blocking.begin(), blocking.end()), blocking.end());

  GuardReport report;
  report.policy = "default";
  report.status = blocking.empty() ? report::Verdict::pass : report::Verdict::fail;
  report.risk = worst_risk(findings);
  report.blocking_violations = std::move(blocking);
  if (!reasons.empty() || reaches_threshold) {
    // Reasons exist only when there are findings, so there is a worst one.
    if (const report::Finding* worst = worst_finding(findings)) {
      report.why_blocked = worst->why_it_matters;
    }
  }
  return report;
}

std::string render_guard_text(const GuardReport& report) {
  std::string out = "Tessaline Guard\n";
  out += "Policy: " + report.policy + "\n\n";
  out += "Status: " + std::string(report::verdict_label(report.status)) + "\n";
  out += "Risk: " + std::string(report::severity_label(report.risk)) + "\n\n";
  if (report.blocking_violations.empty()) {
    out += "No blocking violations found.\n";
    return out;
  }
  out += "Blocking violations\n";
  for (const auto& rule : report.blocking_violations) {
    out += "- " + rule + "\n";
  }
  if (report.why_blocked) {
    out += "\nWhy blocked\n" + *report.why_blocked + "\n";
  }
  out += "\nExit code: 2\n";
  return out;
}

nlohmann::json guard_output_json(const std::string& file,
                                 const std::vector<report::Finding>& findings,
                                 const GuardReport& report,
                                 const std::vector<std::string>& reasons) {
  nlohmann::json finding_list = nlohmann::json::array();
  for (const auto& finding : findings) {
    finding_list.push_back({
        {"evidence", finding.evidence},
        {"message", finding.message},
        {"rule_id", finding.rule_id},
        {"severity", report::severity_name(finding.severity)},
        {"why_it_matters", finding.why_it_matters},
    });
  }
  nlohmann::json guard = {
      {"blocking_violations", report.blocking_violations},
      {"policy", report.policy},
      {"risk", report::severity_label(report.risk)},
      {"status", report::verdict_label(report.status)},
      {"why_blocked", nullptr},
  };
  if (report.why_blocked) {
    guard["why_blocked"] = *report.why_blocked;
  }
  return nlohmann::json{
      {"blocked", report.status == report::Verdict::fail},
      {"file", file},
      {"findings", std::move(finding_list)},
      {"guard", std::move(guard)},
      {"reasons", reasons},
      {"risk_score", report::severity_label(report.risk)},
  };
}

}  // namespace marbleton::analyzer
