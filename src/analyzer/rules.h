#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzer/context.h"
#include "analyzer/rule_table.h"
#include "config/config.h"
#include "error/error.h"
#include "report/records.h"
#include "sql/query.h"

// analyzer/: the rule engine, suppression comments, risk, guard and simulate. Includes the
// floors below: sql/, report/, config/, sys/, text/, level/, error/.
namespace marbleton::analyzer {

// Runs the fixed, ordered rule set over `sql`: the text or the precise detector as the analysis
// asks, the migration detector and psql's layer under the postgres dialect, the included files.
// Linear in the length of the text; never fails.
StaticAnalysis analyze_sql(std::string_view sql, const Context& options);

// The explanation of a static-only review.
report::SqlExplanation static_explanation(const StaticAnalysis& analysis);
// The same, taking the analysis's lists instead of copying them.
report::SqlExplanation static_explanation(StaticAnalysis&& analysis);

// Applies the configuration's [rules] table to `explanation`; does nothing without the table.
void apply_rule_controls(report::SqlExplanation& explanation,
                         const config::TessalineConfig& config);
// The same with the [rules] table itself (null: does nothing).
void apply_rule_controls(report::SqlExplanation& explanation,
                         const std::unordered_map<std::string, config::RuleControl>* controls);

}  // namespace marbleton::analyzer
