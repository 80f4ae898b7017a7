#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

// The statistics file: per table, its size in bytes and how it is partitioned. Read with
// nlohmann-json; the shape is checked member by member, and anything of the wrong kind is
// ignored rather than reported.
namespace marbleton::cost {

// A count by the statistics file's number rules: a non-negative JSON integer (no fraction, no
// exponent) within the 64-bit range; a text of an optional "+" and ASCII digits only, within
// range; or an object whose `bytes` member is one of those two. Anything else gives nothing.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value);
// The same rules without the `bytes` member: only an integer or a plain decimal text.
std::optional<std::uint64_t> json_u64_scalar(const nlohmann::json& value);

// What the statistics file says about one table.
struct TableStats {
  std::optional<std::uint64_t> total_bytes;
  // Carried for completeness; the estimate does not use it.
  std::optional<std::uint64_t> row_count;
  // Lower-cased (ASCII), in file order; texts only.
  std::vector<std::string> partition_columns;
  // 365 for daily partitions, 12 for monthly; a file value beyond 32 bits saturates.
  std::optional<std::uint32_t> partitions_per_year;
};

// The entry for `table` (compared exactly): under the top-level `tables` object first, then at
// the top level. Null when there is none. Points into `stats`.
const nlohmann::json* find_table_entry(const nlohmann::json& stats, const std::string& table);

// Reads an entry of any kind; members of the wrong kind are left unset.
TableStats read_table_stats(const nlohmann::json& entry);

// Parses JSON text. Fails with the reader's own description, which names line and column.
Result<nlohmann::json> parse_json_text(std::string_view text);

// Parses the statistics file `text`, named `name` in messages. Fails with "failed to parse
// stats file {name} as JSON: {reason}".
Result<nlohmann::json> parse_stats_text(const std::string& name, std::string_view text);

// Reads and parses the statistics file at `path`. Fails with
// "failed to read stats file {path}: {reason}" or "failed to parse stats file {path} as JSON:
// {reason}".
Result<nlohmann::json> load_stats_file(const std::string& path);

// Keeps the statistics file of a run once it has been read, so callers that estimate many
// queries read and parse it once. Loading is still lazy: nothing is read until an estimate
// needs the file, and a failed load gives the same error to every later call.
class StatsFileCache {
 public:
  // The document of `path` (or its error). Reads the file when it differs from the last path.
  const Result<nlohmann::json>& load(const std::string& path);
  // The same for a file whose `text` is at hand, named `name` in messages.
  const Result<nlohmann::json>& load_text(const std::string& name, const std::string& text);

 private:
  std::string path_;
  std::optional<Result<nlohmann::json>> loaded_;
};

}  // namespace marbleton::cost
