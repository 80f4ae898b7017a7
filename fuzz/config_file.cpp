// The configuration file reader: marbleton.toml, alone and as a pull request's proposal against
// the base revision's (an input holding a NUL byte is the two texts, base first).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "config/policy.h"
#include "fuzz_support.h"

namespace {

std::optional<marbleton::level::Level> medium_rules(std::string_view) {
  return marbleton::level::Level::medium;
}

void check_policy(std::string_view base, std::string_view head) {
  using namespace marbleton;
  const bool both_read = config::parse_config(base) && config::parse_config(head);
  auto merged = config::merge_config_policy(base, head, "marbleton.toml", medium_rules);
  fuzz::require(merged.has_value() == both_read, "two texts that read merge, and only those");
  if (!merged) {
    fuzz::require(merged.error().message.starts_with("TOML parse error at line "),
                  "a merge fails with the reader's error");
    return;
  }
  bool applied = false;
  for (const config::PolicyChange& change : merged->changes) {
    fuzz::require(change.applied == (change.direction == config::Direction::tightens),
                  "only a tightening applies");
    fuzz::require(change.change.find('\n') == std::string::npos &&
                      change.change.find('\r') == std::string::npos,
                  "a change is described on one line");
    applied = applied || change.applied;
  }
  const config::TessalineConfig& in_force = merged->config;
  const config::TessalineConfig before = *config::parse_config(base);
  // What decides how SQL is read is the base's, whatever the head says.
  fuzz::require(in_force.dialect == before.dialect && in_force.analysis == before.analysis &&
                    in_force.glob == before.glob,
                "the dialect, the analysis and the pattern stay the base's");
  if (!applied) {
    fuzz::require(in_force.fail_on == before.fail_on, "nothing applied leaves the base's gate");
  }
  if (base == head) {
    fuzz::require(merged->changes.empty(), "the same text is no change");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = config::parse_config(text);
  if (!config) {
    fuzz::require(config.error().message.starts_with("TOML parse error at line "),
                  "every failure is a positioned TOML error");
  }
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    check_policy(text.substr(0, nul), text.substr(nul + 1));
  } else {
    check_policy(text, text);
  }
  return 0;
}
