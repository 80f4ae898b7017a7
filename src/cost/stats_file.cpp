#include "cost/stats_file.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "sys/files.h"
#include "text/text.h"
#include "text/utf8.h"

namespace marbleton::cost {

namespace {

std::optional<std::uint64_t> decimal_text_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The member `name` of `value` when `value` is an object that has it; null otherwise.
const nlohmann::json* member(const nlohmann::json& value, const std::string& name) {
  if (!value.is_object()) {
    return nullptr;
  }
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::uint64_t> json_u64_scalar(const nlohmann::json& value) {
  // The reader stores every non-negative integer literal as unsigned and keeps the signed kind
  // for literals written with "-" (so "-0" is refused); fractions, exponents and integers
  // beyond 64 bits become floats.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value > 0) {
      return static_cast<std::uint64_t>(signed_value);
    }
    return std::nullopt;
  }
  if (value.is_string()) {
    return decimal_text_u64(value.get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64(const nlohmann::json& value) {
  if (const nlohmann::json* bytes = member(value, "bytes")) {
    return json_u64_scalar(*bytes);
  }
  return json_u64_scalar(value);
}

const nlohmann::json* find_table_entry(const nlohmann::json& stats, const std::string& table) {
  if (const nlohmann::json* tables = member(stats, "tables"); tables && tables->is_object()) {
    if (const nlohmann::json* entry = member(*tables, table)) {
      return entry;
    }
  }
  return member(stats, table);
}

TableStats read_table_stats(const nlohmann::json& entry) {
  TableStats stats;
  if (const nlohmann::json* total = member(entry, "total_bytes")) {
    stats.total_bytes = json_u64(*total);
  } else {
    stats.total_bytes = json_u64(entry);
  }
  if (const nlohmann::json* rows = member(entry, "row_count")) {
    stats.row_count = json_u64(*rows);
  }
  if (const nlohmann::json* columns = member(entry, "partition_columns");
      columns && columns->is_array()) {
    for (const auto& column : *columns) {
      if (column.is_string()) {
        stats.partition_columns.push_back(text::lower_ascii(column.get_ref<const std::string&>()));
      }
    }
  }
  if (const nlohmann::json* per_year = member(entry, "partitions_per_year")) {
    if (auto value = json_u64(*per_year)) {
      // Saturate: keeping the low 32 bits would turn 2^32 partitions into 0, read as 1, and
      // estimate a whole-table scan for the most finely partitioned table.
      stats.partitions_per_year = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  return stats;
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its own description.
    std::string_view what = error.what();
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string_view::npos) {
        what.remove_prefix(close + 2);
      }
    }
    return fail(std::string(what));
  }
}

Result<nlohmann::json> load_stats_file(const std::string& path) {
  const std::string shown = text::utf8_lossy(path);
  auto text = sys::read_text_file(path);
  if (!text) {
    return fail("failed to read stats file " + shown + ": " + text.error().message);
  }
  auto document = parse_json_text(*text);
  if (!document) {
    return fail("failed to parse stats file " + shown + " as JSON: " + document.error().message);
  }
  return document;
}

Result<nlohmann::json> parse_stats_text(const std::string& name, std::string_view text) {
  auto document = parse_json_text(text);
  if (!document) {
    return fail("failed to parse stats file " + text::utf8_lossy(name) +
                " as JSON: " + document.error().message);
  }
  return document;
}

const Result<nlohmann::json>& StatsFileCache::load_text(const std::string& name,
                                                        const std::string& text) {
  if (!loaded_ || name != path_) {
    path_ = name;
    loaded_ = parse_stats_text(name, text);
  }
  return *loaded_;
}

const Result<nlohmann::json>& StatsFileCache::load(const std::string& path) {
  if (!loaded_ || path != path_) {
    path_ = path;
    loaded_ = load_stats_file(path);
  }
  return *loaded_;
}

}  // namespace marbleton::cost
