#include "cost/estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "insights/lineage.h"
#include "insights/readers.h"
#include "insights/tables.h"
#include "text/text.h"

namespace marbleton::cost {

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
constexpr double kBytesPerTb = 1e12;
constexpr double kFilteredFraction = 0.7;
constexpr double kUnfilteredFraction = 1.0;
constexpr double kMinPartitionFraction = 0.01;
constexpr double kMaxPartitionFraction = 1.0;
// Days a range filter is assumed to span, against partitions_per_year.
constexpr double kRangePartitions = 30.0;
constexpr double kRangeFractionWithoutCount = 0.05;
constexpr double kEqualityFractionWithoutCount = 0.02;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kMaxBytes - a ? kMaxBytes : a + b;
}

std::uint64_t scaled_bytes(std::uint64_t bytes, double fraction) {
  return bytes_from_double(static_cast<double>(bytes) * fraction);
}

// The share of a table the query reads, from its partitioning and the query's filters.
double scanned_fraction(const TableStats& stats, const std::vector<std::string>& lowered_filters,
                        double base_fraction) {
  bool partition_filtered = false;
  for (const auto& column : stats.partition_columns) {
    for (const auto& filter : lowered_filters) {
      if (text::contains(filter, column)) {
        partition_filtered = true;
        break;
      }
    }
    if (partition_filtered) {
      break;
    }
  }
  if (!partition_filtered) {
    return base_fraction;
  }
  // Any range operator in the condition counts, even one on another column.
  bool range = false;
  for (const auto& filter : lowered_filters) {
    if (text::contains(filter, "between") || text::contains(filter, ">") ||
        text::contains(filter, "<")) {
      range = true;
      break;
    }
  }
  if (!stats.partitions_per_year) {
    return range ? kRangeFractionWithoutCount : kEqualityFractionWithoutCount;
  }
  const double partitions =
      static_cast<double>(std::max<std::uint32_t>(*stats.partitions_per_year, 1));
  const double read = range ? kRangePartitions : 1.0;
  return std::clamp(read / partitions, kMinPartitionFraction, kMaxPartitionFraction);
}

// `value / divisor` rounded to nearest, exact ties to even. `divisor` is not 0.
std::uint64_t divide_rounded(std::uint64_t value, std::uint64_t divisor) {
  std::uint64_t quotient = value / divisor;
  const std::uint64_t remainder = value % divisor;
  const std::uint64_t rest = divisor - remainder;
  if (remainder > rest || (remainder == rest && quotient % 2 == 1)) {
    ++quotient;
  }
  return quotient;
}

// `units` hundredths as "I.FF".
std::string hundredths_text(std::uint64_t units) {
  return fmt::format("{}.{:02}", units / 100, units % 100);
}

}  // namespace

std::uint64_t bytes_from_double(double value) {
  if (std::isnan(value) || value <= 0.0) {
    return 0;
  }
  // 2^64 is exact as a double; everything below it converts by truncation.
  if (value >= 18446744073709551616.0) {
    return kMaxBytes;
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> estimate_from_stats(const nlohmann::json& stats,
                                                 const std::vector<std::string>& tables,
                                                 const std::vector<std::string>& filters) {
  if (tables.empty()) {
    return std::nullopt;
  }
  const double base_fraction = filters.empty() ? kUnfilteredFraction : kFilteredFraction;
  std::vector<std::string> lowered_filters;
  lowered_filters.reserve(filters.size());
  for (const auto& filter : filters) {
    lowered_filters.push_back(text::lower_ascii(filter));
  }

  std::uint64_t total = 0;
  bool found = false;
  for (const auto& table : tables) {
    const nlohmann::json* entry = find_table_entry(stats, table);
    if (entry == nullptr) {
      continue;
    }
    const TableStats table_stats = read_table_stats(*entry);
    if (table_stats.total_bytes) {
      const double fraction = scanned_fraction(table_stats, lowered_filters, base_fraction);
      total = saturating_add(total, scaled_bytes(*table_stats.total_bytes, fraction));
      found = true;
      continue;
    }
    // An object whose total_bytes is unusable may still carry a usable `bytes`.
    if (auto bytes = json_u64(*entry)) {
      total = saturating_add(total, scaled_bytes(*bytes, base_fraction));
      found = true;
    }
  }
  if (!found) {
    return std::nullopt;
  }
  return total;
}

Result<std::optional<std::uint64_t>> estimate_from_stats_file(const ScanOptions& options,
                                                              const sql::Query* query,
                                                              StatsFileCache& cache) {
  if (query == nullptr || !options.stats_file) {
    return std::optional<std::uint64_t>{};
  }
  const Result<nlohmann::json>& stats =
      options.stats_text ? cache.load_text(*options.stats_file, *options.stats_text)
                         : cache.load(*options.stats_file);
  if (!stats) {
    return tl::unexpected(stats.error());
  }
  // With the precise analysis the tables and the filter read the query's one cut of statements.
  const std::vector<std::string> tables = insights::extract_tables(*query);
  if (tables.empty()) {
    return std::optional<std::uint64_t>{};
  }
  return estimate_from_stats(*stats, tables, insights::extract_lineage_report(*query).filters);
}

Result<std::optional<std::uint64_t>> estimate_from_stats_file(const ScanOptions& options,
                                                              const analyzer::Context& context,
                                                              std::optional<std::string_view> sql,
                                                              StatsFileCache& cache) {
  if (!sql) {
    return estimate_from_stats_file(options, static_cast<const sql::Query*>(nullptr), cache);
  }
  const sql::Query query(*sql, context.analysis, analyzer::statement_reading(context.dialect));
  return estimate_from_stats_file(options, &query, cache);
}

Result<std::optional<std::uint64_t>> estimate_from_stats_file(const ScanOptions& options,
                                                              const analyzer::Context& context,
                                                              std::optional<std::string_view> sql) {
  StatsFileCache cache;
  return estimate_from_stats_file(options, context, sql, cache);
}

Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions& options,
                                                         const sql::Query* query,
                                                         StatsFileCache& cache) {
  if (options.scan_tb) {
    return std::optional<std::uint64_t>{bytes_from_double(*options.scan_tb * kBytesPerTb)};
  }
  if (options.scan_bytes) {
    return std::optional<std::uint64_t>{*options.scan_bytes};
  }
  return estimate_from_stats_file(options, query, cache);
}

Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions& options,
                                                         const analyzer::Context& context,
                                                         std::optional<std::string_view> sql,
                                                         StatsFileCache& cache) {
  if (!sql) {
    return estimate_scan_bytes(options, static_cast<const sql::Query*>(nullptr), cache);
  }
  const sql::Query query(*sql, context.analysis, analyzer::statement_reading(context.dialect));
  return estimate_scan_bytes(options, &query, cache);
}

Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions& options,
                                                         const analyzer::Context& context,
                                                         std::optional<std::string_view> sql) {
  StatsFileCache cache;
  return estimate_scan_bytes(options, context, sql, cache);
}

std::string format_bytes_human(std::optional<std::uint64_t> bytes) {
  if (!bytes) {
    return "unknown";
  }
  const std::uint64_t b = *bytes;
  if (b >= 1'000'000'000'000) {
    return hundredths_text(divide_rounded(b, 10'000'000'000)) + " TB";
  }
  if (b >= 1'000'000'000) {
    return std::to_string(divide_rounded(b, 1'000'000'000)) + " GB";
  }
  if (b >= 1'000'000) {
    return std::to_string(divide_rounded(b, 1'000'000)) + " MB";
  }
  return std::to_string(b) + " B";
}

std::string format_tb(std::optional<std::uint64_t> bytes) {
  if (!bytes) {
    return "unknown";
  }
  // The count becomes the nearest double first, then that double's quotient is rounded: the
  // same figure the risk report shows for the same count.
  return format_tb_value(static_cast<double>(*bytes) / kBytesPerTb);
}

std::string format_tb_value(double terabytes) {
  if (std::isnan(terabytes)) {
    return "NaN TB";
  }
  const std::string sign = std::signbit(terabytes) ? "-" : "";
  const double magnitude = std::fabs(terabytes);
  if (std::isinf(magnitude)) {
    return sign + "inf TB";
  }
  // Below 2^53 the value is m * 2^-s with an integer m < 2^53, so hundredths are m * 100 / 2^s,
  // rounded with integer arithmetic; from 2^53 on every double is a whole number.
  constexpr double kTwoPow53 = 9007199254740992.0;
  if (magnitude < kTwoPow53) {
    int exponent = 0;
    const double mantissa = std::frexp(magnitude, &exponent);
    const auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    const int shift = 53 - exponent;       // at least 0, since magnitude < 2^53
    const std::uint64_t scaled = m * 100;  // below 2^60
    std::uint64_t units = 0;
    if (shift == 0) {
      units = scaled;
    } else if (shift < 64) {
      units = scaled >> shift;
      const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      if (remainder > half || (remainder == half && units % 2 == 1)) {
        ++units;
      }
    }
    // With a shift of 64 or more the value is below 2^60 / 2^64 hundredths: it rounds to 0.
    return sign + hundredths_text(units) + " TB";
  }
  return sign + fmt::format("{:.0f}", magnitude) + ".00 TB";
}

}  // namespace marbleton::cost
