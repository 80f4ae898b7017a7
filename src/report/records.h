#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "level/level.h"
#include "report/rule_id.h"

// The records every command shares (a finding, its severity, the explanation of one query) and
// their text and JSON writers, whoever filled them in: the rule engine or a model. Sits below
// every module that fills them; includes only text/, level/ and the rule ids beside them.
namespace marbleton::report {

// A finding's severity is a level of the one scale: ranked, named and parsed by level/.
using Severity = level::Level;

inline int severity_rank(Severity severity) {
  return level::rank(severity);
}
// "low", "medium", "high", "unknown".
inline const char* severity_name(Severity severity) {
  return level::name(severity);
}
// "LOW", "MEDIUM", "HIGH", "UNKNOWN".
inline const char* severity_label(Severity severity) {
  return level::label(severity);
}

// A gate's verdict on what it reviewed (the guard's, the pull-request review's): kept as a value
// and spelt only where a report is written.
enum class Verdict { pass, fail };
// "PASS", "FAIL".
const char* verdict_label(Verdict verdict);

// Where in a query's text a finding points: 1-based line and column (the column counted in
// characters). Zero means not known.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const Position&) const = default;
};

struct Finding {
  std::string rule_id;
  Severity severity = Severity::unknown;
  std::string message;
  std::string why_it_matters;
  std::vector<std::string> evidence;
  // The first place the finding points at. Not shown in the text report.
  Position position{};
  // Every place the finding points at, the first equal to `position`: a rule broken by several
  // statements of one query is one finding with a location per statement. Empty when the
  // filler set only `position`: read it through `finding_locations`.
  std::vector<Position> locations{};
  // The rule as a value when `rule_id` names one of the table's; nothing for a model's own ids,
  // which only their text carries. What compares rules compares this.
  std::optional<RuleId> rule{};

  bool operator==(const Finding&) const = default;
};

// The finding with the highest severity rank, the last one among equals; null for no findings.
const Finding* worst_finding(const std::vector<Finding>& findings);
// The severity of `worst_finding`; unknown for no findings.
Severity worst_severity(const std::vector<Finding>& findings);
// The finding's locations: `locations`, or `position` alone when that list is empty (nothing
// when `position` is not known either).
std::vector<Position> finding_locations(const Finding& finding);

// Returns a new text holding "unknown": the default of the two level fields.
std::string unknown_string();

struct SqlExplanation {
  std::string summary;
  std::vector<std::string> tables;
  std::vector<std::string> joins;
  std::vector<std::string> filters;
  std::vector<std::string> risks;
  std::vector<std::string> suggestions;
  std::vector<std::string> anti_patterns;
  std::vector<Finding> findings;
  std::string estimated_cost_impact = unknown_string();
  std::string confidence = unknown_string();

  bool operator==(const SqlExplanation&) const = default;
};

// The summary of a review by the rules alone, after its number of findings.
inline constexpr std::string_view kStaticSummaryNone =
    "Static analysis found no obvious anti-patterns.";
inline constexpr std::string_view kStaticSummaryStart = "Static analysis found ";
inline constexpr std::string_view kStaticSummaryEnd = " structured finding(s).";
std::string static_summary(std::size_t findings);
// True for a static summary that counts findings (whatever the count).
bool is_static_count_summary(std::string_view summary);

// Removes the findings for which `drop` is true, and with them every anti-pattern equal to one of
// their messages: an anti-pattern is a removed finding's message repeated. Linear: a model's
// answer can hold many thousands of findings.
template <typename Drop>
void remove_findings(std::vector<Finding>& findings, std::vector<std::string>& anti_patterns,
                     Drop drop) {
  std::vector<std::string> removed_messages;
  std::vector<Finding> kept;
  kept.reserve(findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (drop(i)) {
      removed_messages.push_back(std::move(findings[i].message));
    } else {
      kept.push_back(std::move(findings[i]));
    }
  }
  findings = std::move(kept);
  if (!removed_messages.empty()) {
    const std::unordered_set<std::string_view> removed(removed_messages.begin(),
                                                       removed_messages.end());
    std::erase_if(anti_patterns,
                  [&](const std::string& pattern) { return removed.contains(pattern); });
  }
}

// A finding as a JSON object with its keys in field order, followed by "line", "column" (0 when
// not known) and "locations" (each {"line", "column"}).
nlohmann::ordered_json finding_to_json(const Finding& finding);
// The explanation as a JSON object with its keys in field order.
nlohmann::ordered_json explanation_to_json(const SqlExplanation& explanation);
// Pretty JSON (two-space indentation) followed by one line feed.
std::string write_explanation_json(const SqlExplanation& explanation);
// Any JSON value written as the program writes its outputs: two-space indentation, then "\n".
std::string pretty_json(const nlohmann::ordered_json& value);
std::string pretty_json(const nlohmann::json& value);

// The plain-text report; it ends with its own line feed.
std::string render_explanation_text(const SqlExplanation& explanation);

}  // namespace marbleton::report
