// The risk and guard commands: one query through the per-query pipeline with rule controls, the
// risk report in its three forms, and the guard verdict for a threshold and deny list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/guard.h"
#include "analyzer/risk.h"
#include "analyzer/rules.h"
#include "analyzer/suppress.h"
#include "config/config.h"
#include "fuzz_support.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  const auto& catalogue = analyzer::rule_catalogue();
  analyzer::Context options;
  options.dialect = static_cast<analyzer::Dialect>(input.ConsumeIntegralInRange(0, 2));
  const auto threshold = static_cast<level::Level>(input.ConsumeIntegralInRange(0, 2));
  config::TessalineConfig config;
  std::vector<std::string> deny_rules;
  if (input.ConsumeBool()) {
    config.rules.emplace();
    const auto& rule =
        catalogue[input.ConsumeIntegralInRange<std::size_t>(0, catalogue.size() - 1)];
    auto& control = (*config.rules)[std::string(rule.rule_id)];
    control.enabled = input.ConsumeBool();
    control.severity = input.PickValueInArray({"low", "medium", "high", "HIGH"});
  }
  if (input.ConsumeBool()) {
    const auto& rule =
        catalogue[input.ConsumeIntegralInRange<std::size_t>(0, catalogue.size() - 1)];
    deny_rules.emplace_back(rule.rule_id);
    deny_rules.push_back("select_star");
  }
  const std::string sql = input.ConsumeRemainingBytesAsString();
  if (!text::is_valid_utf8(sql)) {
    return 0;  // files are checked when read; only UTF-8 reaches the pipeline
  }

  options.rule_controls = config.rules ? &*config.rules : nullptr;
  const report::SqlExplanation explanation = analyzer::analyze_query(sql, options);
  const analyzer::RiskReport risk = analyzer::build_risk_report("q.sql", explanation, "unknown");
  fuzz::require(!risk.reasons.empty(), "a risk report always has a reason");
  analyzer::render_risk_text(risk);
  analyzer::render_risk_summary(risk);
  analyzer::risk_report_to_json(risk).dump(2);

  const std::vector<std::string> reasons =
      analyzer::evaluate_guard(explanation.findings, threshold, deny_rules);
  const analyzer::GuardReport guard =
      analyzer::build_guard_report(explanation.findings, threshold, reasons);
  fuzz::require(reasons.empty() || guard.status == report::Verdict::fail,
                "a reason to block fails the gate");
  analyzer::render_guard_text(guard);
  analyzer::guard_output_json("q.sql", explanation.findings, guard, reasons).dump(2);
  return 0;
}
