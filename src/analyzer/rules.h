#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "report/records.h"

// analyzer/: the rule engine, suppression comments, risk, guard and simulate. Includes the
// floors below: sql/, report/, cli/, config/, sys/, text/, error/.
namespace marbleton::analyzer {

// The rule engine's result for one query; lists in rule order.
struct StaticAnalysis {
  std::vector<report::Finding> findings;
  std::vector<std::string> anti_patterns;
  std::vector<std::string> risks;
  std::vector<std::string> suggestions;
  std::string risk_level;  // "low", "medium" or "high"
};

struct AnalyzeOptions {
  bool suggest_limit_for_exploratory = true;
  bool athena = false;
};

// Runs the fixed, ordered rule set over `sql`. Linear in the length of the text; never fails.
StaticAnalysis analyze_sql(std::string_view sql, const AnalyzeOptions& options);

// The explanation of a static-only review.
report::SqlExplanation static_explanation(const StaticAnalysis& analysis);
// The same, taking the analysis's lists instead of copying them.
report::SqlExplanation static_explanation(StaticAnalysis&& analysis);

// Applies the configuration's [rules] table to `explanation`; does nothing without the table.
void apply_rule_controls(report::SqlExplanation& explanation,
                         const config::TessalineConfig& config);

}  // namespace marbleton::analyzer
