#include "review/pipeline.h"

#include <string>

#include "analyzer/suppress.h"
#include "prompt/answer.h"
#include "prompt/prompt.h"

namespace marbleton::review {

namespace {

// A model names no place in the text. Its finding takes the place where the rule engine found
// the same rule, or else the first line, so that every finding can be shown at a location.
void anchor_model_findings(report::SqlExplanation& explanation,
                           const analyzer::StaticAnalysis& analysis) {
  for (auto& finding : explanation.findings) {
    if (finding.position.line != 0) {
      continue;
    }
    finding.position = {1, 1};
    for (const auto& found : analysis.findings) {
      if (found.rule_id == finding.rule_id) {
        finding.position = found.position;
        break;
      }
    }
  }
}

}  // namespace

Result<report::SqlExplanation> explain_with_provider(
    std::string_view sql, const ExplainOptions& options,
    const providers::ProviderFactory& make_provider) {
  analyzer::StaticAnalysis analysis = analyzer::analyze_sql(sql, options.analyze);
  analyzer::apply_suppressions(analysis, sql, options.analyze.analysis, options.analyze.dialect);
  if (options.static_only) {
    return analyzer::static_explanation(analysis);
  }
  const std::string prompt_text = prompt::build_prompt(sql);
  auto provider = make_provider();
  if (!provider) {
    return tl::unexpected(provider.error());
  }
  auto answer = (*provider)->explain_sql_json(prompt_text);
  if (!answer) {
    return tl::unexpected(answer.error());
  }
  auto explanation = prompt::parse_sql_explanation(*answer);
  if (!explanation) {
    return tl::unexpected(explanation.error());
  }
  prompt::merge_static_analysis(*explanation, analysis);
  anchor_model_findings(*explanation, analysis);
  return explanation;
}

Result<report::SqlExplanation> review_sql(std::string_view sql, const ExplainOptions& options,
                                          const config::TessalineConfig& config,
                                          const providers::ProviderFactory& make_provider) {
  auto explanation = explain_with_provider(sql, options, make_provider);
  if (explanation) {
    analyzer::apply_rule_controls(*explanation, config);
  }
  return explanation;
}

}  // namespace marbleton::review
