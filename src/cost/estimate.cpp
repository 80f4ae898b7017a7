#include "cost/estimate.h"

namespace marbleton::cost {

Result<std::optional<std::uint64_t>> estimate_scan_bytes(const ScanOptions&,
                                                         std::optional<std::string_view>) {
  return std::optional<std::uint64_t>{};
}

std::string format_bytes_human(std::optional<std::uint64_t>) {
  return "unknown";
}

std::string format_tb(std::optional<std::uint64_t>) {
  return "unknown";
}

}  // namespace marbleton::cost
