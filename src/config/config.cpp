#include "config/config.h"

namespace marbleton::config {

Result<TessalineConfig> parse_config(std::string_view) {
  return TessalineConfig{};
}

Result<TessalineConfig> load_config(const std::optional<std::string>&) {
  return TessalineConfig{};
}

}  // namespace marbleton::config
