// The reader of a model's answer: digging the explanation out of the raw text, merging the
// static result in, the configuration's rule controls, and the text and JSON forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analyzer/rules.h"
#include "config/config.h"
#include "fuzz_support.h"
#include "prompt/answer.h"
#include "report/records.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  const bool disable = input.ConsumeBool();
  const std::string answer = input.ConsumeRemainingBytesAsString();
  // The answer arrives as a JSON string of the provider's response, so it is valid UTF-8.
  if (!text::is_valid_utf8(answer)) {
    return 0;
  }

  auto explanation = prompt::parse_sql_explanation(answer);
  if (!explanation) {
    fuzz::require(explanation.error().message.starts_with("Model did not return valid JSON."),
                  "an unreadable answer is reported as such");
    return 0;
  }
  static const analyzer::StaticAnalysis kStatic =
      analyzer::analyze_sql("select * from orders o join items i on o.id = i.id order by 1", {});
  prompt::merge_static_analysis(*explanation, kStatic);

  config::TessalineConfig config;
  config.rules.emplace();
  (*config.rules)["SELECT_STAR"].enabled = !disable;
  (*config.rules)["ORDER_BY_WITHOUT_LIMIT"].severity = "low";
  analyzer::apply_rule_controls(*explanation, config);
  for (const report::Finding& finding : explanation->findings) {
    fuzz::require(!disable || finding.rule_id != "SELECT_STAR", "a disabled rule is gone");
  }

  report::render_explanation_text(*explanation);
  report::write_explanation_json(*explanation);
  return 0;
}
