#pragma once

#include <string_view>

#include "analyzer/rules.h"
#include "config/config.h"
#include "report/records.h"

namespace marbleton::analyzer {

// Removes the findings named by "marbleton: disable=" markers in `sql` (and the anti-patterns
// equal to their messages). Risks, suggestions and the risk level stay. Never fails.
void apply_suppressions(StaticAnalysis& analysis, std::string_view sql);

// The per-query static pipeline of the subcommands: analyze_sql, apply_suppressions,
// static_explanation, apply_rule_controls. Never fails.
report::SqlExplanation analyze_query(std::string_view sql, const AnalyzeOptions& options,
                                     const config::TessalineConfig& config);

}  // namespace marbleton::analyzer
