#include "analyzer/rules.h"

namespace marbleton::analyzer {

StaticAnalysis analyze_sql(std::string_view, const AnalyzeOptions&) {
  return {};
}

prompt::SqlExplanation static_explanation(const StaticAnalysis&) {
  return {};
}

void apply_rule_controls(prompt::SqlExplanation&, const config::TessalineConfig&) {}

}  // namespace marbleton::analyzer
