#include "analyzer/suppress.h"

namespace marbleton::analyzer {

void apply_suppressions(StaticAnalysis&, std::string_view) {}

prompt::SqlExplanation analyze_query(std::string_view sql, const AnalyzeOptions& options,
                                     const config::TessalineConfig& config) {
  StaticAnalysis analysis = analyze_sql(sql, options);
  apply_suppressions(analysis, sql);
  prompt::SqlExplanation explanation = static_explanation(analysis);
  apply_rule_controls(explanation, config);
  return explanation;
}

}  // namespace marbleton::analyzer
