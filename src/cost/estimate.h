#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace marbleton::cost {

// The command-line figures that feed a scan estimate.
struct ScanOptions {
  std::optional<double> scan_tb;
  std::optional<std::uint64_t> scan_bytes;
  std::optional<std::string> stats_file;
};

// Expected bytes scanned by `sql` (absent when there is no basis for a figure). Errors come only
// from the statistics file. Saturates at UINT64_MAX instead of wrapping.
Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions& options,
                                                         std::optional<std::string_view> sql);

// Sizes for people: "unknown" when absent.
std::string format_bytes_human(std::optional<std::uint64_t> bytes);
std::string format_tb(std::optional<std::uint64_t> bytes);

}  // namespace marbleton::cost
