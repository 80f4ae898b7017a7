#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/context.h"
#include "analyzer/rules.h"
#include "cost/stats_file.h"
#include "error/error.h"
#include "sql/query.h"

// cost/: scan estimates, the statistics file and Athena calibration. Includes insights/ and the
// floors below.
// Bytes a query is expected to scan, and how byte counts are written for people. One terabyte is
// 10^12 bytes throughout; byte arithmetic saturates at UINT64_MAX instead of wrapping.
namespace marbleton::cost {

// The command-line figures that feed a scan estimate.
struct ScanOptions {
  std::optional<double> scan_tb;
  std::optional<std::uint64_t> scan_bytes;
  std::optional<std::string> stats_file;
  // The statistics file's content when it does not come from the file system (a pull request's
  // base revision holds it); `stats_file` then only names it in messages.
  std::optional<std::string> stats_text{};
};

// Expected bytes scanned by `sql` (absent when there is no basis for a figure). `scan_tb` wins,
// then `scan_bytes`, then the statistics file. The run's `context` says how the query is read
// (its analysis, and its dialect's cut into statements). Errors come only from the statistics
// file.
Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions& options,
                                                         const analyzer::Context& context,
                                                         std::optional<std::string_view> sql);
// The same, reading the statistics file through `cache`, so that many estimates in one run read
// and parse it once.
Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions& options,
                                                         const analyzer::Context& context,
                                                         std::optional<std::string_view> sql,
                                                         StatsFileCache& cache);
// The same for a query read once (null for none): the precise analysis reads the tables and the
// filter from the query's own statements, shared with its other readers, in the query's own
// reading.
Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions& options,
                                                         const sql::Query* query,
                                                         StatsFileCache& cache);

// The statistics-file estimate alone: absent without `sql` or without a statistics file (the
// file is then not read), otherwise the estimate of `sql` against the file. Fails when the file
// cannot be read or is not JSON, even when the query names no table.
Result<std::optional<std::uint64_t>> estimate_from_stats_file(const ScanOptions& options,
                                                              const analyzer::Context& context,
                                                              std::optional<std::string_view> sql);
Result<std::optional<std::uint64_t>> estimate_from_stats_file(const ScanOptions& options,
                                                              const analyzer::Context& context,
                                                              std::optional<std::string_view> sql,
                                                              StatsFileCache& cache);
Result<std::optional<std::uint64_t>> estimate_from_stats_file(const ScanOptions& options,
                                                              const sql::Query* query,
                                                              StatsFileCache& cache);

// The estimate for a query that reads `tables` under `filters` (its WHERE condition, at most one
// in practice), against a parsed statistics file. Tables without a usable size add nothing;
// absent when none has one.
std::optional<std::uint64_t> estimate_from_stats(const nlohmann::json& stats,
                                                 const std::vector<std::string>& tables,
                                                 const std::vector<std::string>& filters);

// `value` as a byte count: truncated toward zero; NaN and negatives give 0, 2^64 and more give
// UINT64_MAX.
std::uint64_t bytes_from_double(double value);

// Sizes for people: "unknown" when absent; "1.23 TB", "2 GB", "999 MB", "999999 B". Rounded to
// nearest on the exact decimal value, exact ties to even.
std::string format_bytes_human(std::optional<std::uint64_t> bytes);
// "unknown" when absent, else the count in TB with two decimals: "0.00 TB", "1.23 TB". The
// count is converted to the nearest double and divided by 10^12; that double is rounded to
// nearest, exact ties to even (5,000,000,000 bytes give "0.01 TB": the quotient's double lies
// just above 0.005).
std::string format_tb(std::optional<std::uint64_t> bytes);
// A terabyte figure as given (it may be negative): two decimals, rounded to nearest on the
// double's exact value with ties to even, fixed notation, then " TB".
std::string format_tb_value(double terabytes);

}  // namespace marbleton::cost
