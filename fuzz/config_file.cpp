// The configuration file reader: marbleton.toml.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = config::parse_config(text);
  if (!config) {
    fuzz::require(config.error().message.starts_with("TOML parse error at line "),
                  "every failure is a positioned TOML error");
  }
  return 0;
}
