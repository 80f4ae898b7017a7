// The default review's static analysis of one query, text or precise: the rules, suppression
// comments, the static explanation and its text and JSON forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analyzer/rules.h"
#include "analyzer/suppress.h"
#include "fuzz_support.h"
#include "level/level.h"
#include "report/records.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  analyzer::Context options;
  options.dialect = static_cast<analyzer::Dialect>(input.ConsumeIntegralInRange(0, 2));
  options.suggest_limit_for_exploratory = input.ConsumeBool();
  options.analysis = input.ConsumeBool() ? analyzer::Analysis::precise : analyzer::Analysis::text;
  const std::string sql = input.ConsumeRemainingBytesAsString();

  analyzer::StaticAnalysis analysis = analyzer::analyze_sql(sql, options);
  fuzz::require(analysis.risk_level == level::Level::low ||
                    analysis.risk_level == level::Level::medium ||
                    analysis.risk_level == level::Level::high,
                "the risk level is low, medium or high");
  for (const report::Finding& finding : analysis.findings) {
    fuzz::require(finding.position.line >= 1 && finding.position.column >= 1,
                  "every finding has a place");
  }
  const std::size_t found = analysis.findings.size();
  analyzer::apply_suppressions(analysis, sql);
  fuzz::require(analysis.findings.size() <= found, "suppression only removes findings");
  const report::SqlExplanation explanation = analyzer::static_explanation(std::move(analysis));

  // SQL reaches the writers only as valid UTF-8 (files and arguments are checked when read).
  if (text::is_valid_utf8(sql)) {
    report::render_explanation_text(explanation);
    report::write_explanation_json(explanation);
  }
  return 0;
}
