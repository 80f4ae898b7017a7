#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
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

// How the rules read SQL: `text` probes the lowered text for fixed substrings (the default);
// `precise` evaluates them per statement on the tokens of the SQL lexer. The command line's
// own choice, so that it passes through every layer unconverted.
using Analysis = cli::Analysis;

struct AnalyzeOptions {
  bool suggest_limit_for_exploratory = true;
  bool athena = false;
  Analysis analysis = Analysis::text;
  // Partition columns named outside the query (the statistics file), in lower case; the precise
  // Athena partition rule counts a predicate on any of them as a partition filter. Views the
  // caller's list, which must outlive the analysis.
  std::span<const std::string> partition_columns{};
};

enum class RuleDialect { generic, athena };
// Which analyses can fire a rule: both, or only the precise one (it needs a real lexer).
enum class RuleAnalysis { both, precise };

// One rule as the catalogue describes it, for people and for machine-readable reports. In
// `message`, "{}" stands for the number of joins.
struct RuleInfo {
  std::string_view rule_id;
  report::Severity severity;
  unsigned points;
  RuleDialect dialect;
  RuleAnalysis analysis;
  std::string_view detects;  // what the rule looks for, one line
  std::string_view message;
  std::string_view why_it_matters;
  std::string_view suggestion;
};

// Every rule, in the order the engine evaluates them.
const std::vector<RuleInfo>& rule_catalogue();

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
