#include "providers/pipeline.h"

#include "analyzer/suppress.h"

namespace marbleton::providers {

Result<prompt::SqlExplanation> explain_with_provider(std::string_view sql,
                                                     const ExplainOptions& options,
                                                     const sys::EnvMap& /*env*/) {
  analyzer::StaticAnalysis analysis = analyzer::analyze_sql(sql, options.analyze);
  analyzer::apply_suppressions(analysis, sql);
  if (options.static_only) {
    return analyzer::static_explanation(analysis);
  }
  return fail("model explanations are not available in this build yet; use --static-only");
}

}  // namespace marbleton::providers
