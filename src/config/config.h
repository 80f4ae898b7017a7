#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "error/error.h"

// config/: marbleton.toml, the only place TOML is read. Includes only error/, sys/ and text/.
namespace marbleton::config {

inline constexpr const char* kConfigFileName = "marbleton.toml";

// Per-rule setting from the [rules] table; an absent field leaves that aspect unchanged.
struct RuleControl {
  std::optional<bool> enabled;
  std::optional<std::string> severity;
};

// The loaded marbleton.toml. Every field is optional; absent means not set.
struct TessalineConfig {
  std::optional<std::string> dialect;
  std::optional<std::string> analysis;
  std::optional<std::string> fail_on;
  std::optional<std::string> glob;
  std::optional<bool> suggest_limit_for_exploratory;
  std::optional<bool> static_only;
  std::optional<std::unordered_map<std::string, RuleControl>> rules;
};

// Parses TOML text into the configuration. Unknown keys are ignored; wrong types, duplicate keys
// and invalid TOML fail with a message whose first line is
// "TOML parse error at line {}, column {}" (one-based).
Result<TessalineConfig> parse_config(std::string_view text);

// Loads `path`, or "marbleton.toml" in the working directory when no path is given; a missing
// default file yields an empty configuration. Read errors carry the reader's message only.
// Either file must be a regular file of at most 1 MiB; the default one must also resolve (links
// followed) to a file inside the working directory's tree. Those refusals name the file and say
// why, never quoting its content.
Result<TessalineConfig> load_config(const std::optional<std::string>& path);

}  // namespace marbleton::config
