#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // How long psql may run, in seconds; a value outside 1 to kMaxPsqlTimeoutSeconds is kept as
  // written, has no effect and is warned about.
  std::optional<std::int64_t> psql_timeout_seconds;
};

// The longest time limit psql can be given, in seconds (about 136 years).
inline constexpr std::int64_t kMaxPsqlTimeoutSeconds = 4294967295;

// Parses TOML text into the configuration. Unknown keys are ignored; wrong types, duplicate keys
// and invalid TOML fail with a message whose first line is
// "TOML parse error at line {}, column {}" (one-based).
Result<TessalineConfig> parse_config(std::string_view text);

// A problem in a configuration that still loads. The value keeps the meaning it always had (an
// unknown key or value is as if absent); the warning only tells.
struct ConfigWarning {
  std::size_t line = 0;  // one-based
  // "{key}: {problem}", for example "fail-on: unknown key; did you mean fail_on?".
  std::string message;
};

// The line each key that was set is written on, by its dotted name: "fail_on", "rules.X",
// "rules.X.enabled".
using KeyLines = std::map<std::string, std::size_t>;

struct CheckedConfig {
  TessalineConfig config;
  KeyLines lines;
  // In the order of their lines.
  std::vector<ConfigWarning> warnings;
};

// As parse_config, and also finds what the file says that has no effect: unknown keys (at the
// top, and in each rule control), values that are not among the accepted ones (dialect,
// analysis, fail_on, a rule's severity) and rule ids under [rules] that are not in `rule_ids`.
// A close match is suggested where there is one. Pure.
Result<CheckedConfig> check_config(std::string_view text,
                                   std::span<const std::string_view> rule_ids);

// The best suggestion for a misspelt `word` among `candidates`: the one needing the fewest
// edits, ignoring ASCII case and treating '-' as '_', within a third of its length (at least
// one edit). None when nothing is that close.
std::optional<std::string_view> closest_match(std::string_view word,
                                              std::span<const std::string_view> candidates);

// Where the nearest configuration file was found, from a run's working directory upward.
struct FoundConfig {
  std::filesystem::path directory;  // as built from `start`
  std::size_t levels_up = 0;        // 0: the working directory itself
};

// Says whether `path` names an existing entry (following links).
using EntryProbe = std::function<bool(const std::filesystem::path&)>;

// Looks for kConfigFileName in `start` (absolute) and each directory above it, nearest first,
// up to and including the repository top (the first directory holding a ".git" entry,
// directory or file) or, outside a repository, the filesystem root. Pure but for `exists`.
std::optional<FoundConfig> find_config_file(const std::filesystem::path& start,
                                            const EntryProbe& exists);

// Where a found configuration file lies, links followed: what decides, outside a repository,
// whether anyone but this user (or root) could have written it.
struct Placement {
  std::filesystem::path directory;  // the directory holding the file the name resolves to
  std::uint32_t file_owner = 0;
  std::uint32_t file_mode = 0;  // permission bits
  std::uint32_t directory_owner = 0;
  std::uint32_t directory_mode = 0;
};

// Describes the configuration file found at `candidate`, or fails with the error that ends
// the run (a file that cannot be resolved, or that resolves to a place it must not).
using PlacementProbe = std::function<Result<Placement>(const FoundConfig& candidate)>;

// The owner and permission bits of a repository marker (".git", not followed when a link) and
// of the directory holding it; none when they cannot be read.
using MarkerProbe = std::function<std::optional<Placement>(const std::filesystem::path& marker)>;

// Who looks for a configuration, and from where.
struct DiscoveryPlace {
  std::filesystem::path start;                // absolute: the working directory
  std::optional<std::filesystem::path> home;  // absolute and normal, when known
  std::uint32_t user = 0;                     // the effective user id
};

struct Discovery {
  std::optional<FoundConfig> found;
  // A line for each found file left unread, nearest first, without a line feed:
  // "warning: ignoring {path}: {reason}; ...".
  std::vector<std::string> notices;
};

// The configuration a run would read. Inside a git repository (a directory from `start` up to
// the root holds a ".git" that counts): find_config_file, every file read as found. A ".git"
// counts unless it lies in a directory that others can write to and belongs to neither `user`
// nor root, as one planted in /tmp would, so that no one can turn /tmp into a repository
// around another user's files. Outside a repository, where anyone's
// directories may lie above (a world-writable /tmp, a shared mount), a found file is read only
// when it and the directory holding it belong to `user` or root and neither can be written by
// group or others; any other is skipped with a notice and the climb goes on. Outside a
// repository the climb also ends at `home` (included) when it lies on the way. A probe's error
// ends the search. Pure but for the probes.
Result<Discovery> discover_config(const DiscoveryPlace& place, const EntryProbe& exists,
                                  const PlacementProbe& placement, const MarkerProbe& marker);

// The configuration a run uses, with where it came from.
struct LoadedConfig {
  TessalineConfig config;
  // The file read, as shown to users: the --config path as typed, or the found file relative to
  // the working directory ("marbleton.toml", "../../marbleton.toml"). None without a file.
  std::optional<std::string> path;
  KeyLines lines;
  std::vector<ConfigWarning> warnings;
  // Found files that were not read, and why (discover_config's notices).
  std::vector<std::string> notices;
};

// "warning: {path}:{line}: {message}", without a line feed.
std::string format_warning(const LoadedConfig& loaded, const ConfigWarning& warning);

// Loads `path`, or else the nearest "marbleton.toml" that may be read (discover_config from the
// working directory, for this process's user and home directory); no file found yields an empty
// configuration. Either file must be a regular file of
// at most 1 MiB; a found one must also resolve (links followed) to a file inside the tree of the
// directory it was found in. Every error names the file: those refusals say why, never quoting
// its content; read failures read "failed to read {path}: {reason}" and TOML errors
// "failed to parse {path}: {parse_config's message}". `rule_ids` as for check_config.
Result<LoadedConfig> load_config(const std::optional<std::string>& path,
                                 std::span<const std::string_view> rule_ids);

}  // namespace marbleton::config
