#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "level/level.h"
#include "report/records.h"

// The guard policy: PASS or FAIL for one query against a maximum risk and forbidden rules.
namespace marbleton::analyzer {

// The reasons to block, in order: "maximum risk threshold exceeded (worst={}, threshold={})"
// when the worst finding ranks strictly above `threshold`, then
// "deny-rule matched {rule id} ({message})" for each finding whose rule id, upper-cased (ASCII),
// is one of `deny_rules` upper-cased.
std::vector<std::string> evaluate_guard(const std::vector<report::Finding>& findings,
                                        level::Level threshold,
                                        const std::vector<std::string>& deny_rules);

struct GuardReport {
  std::string policy;  // always "default"
  report::Verdict status = report::Verdict::pass;
  report::Severity risk = report::Severity::unknown;  // worst_risk of the findings
  // Sorted, without duplicates: findings at or above the threshold, and denied rules.
  std::vector<std::string> blocking_violations;
  // why_it_matters of the worst finding, when something blocks or reaches the threshold.
  std::optional<std::string> why_blocked;
};

// The verdict for `findings` given the threshold and the reasons of `evaluate_guard`.
GuardReport build_guard_report(const std::vector<report::Finding>& findings, level::Level threshold,
                               const std::vector<std::string>& reasons);

// The text report; every line ends in a line feed.
std::string render_guard_text(const GuardReport& report);

// The JSON output, a generic object (keys in ascending order at every level).
nlohmann::json guard_output_json(const std::string& file,
                                 const std::vector<report::Finding>& findings,
                                 const GuardReport& report,
                                 const std::vector<std::string>& reasons);

}  // namespace marbleton::analyzer
