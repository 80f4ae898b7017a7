#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cost/estimate.h"
#include "error/error.h"
#include "sys/process.h"

// Calibration against Amazon Athena: the bytes a past run of the query actually scanned, as the
// `aws` command-line tool reports them.
namespace marbleton::cost {

struct AthenaOptions {
  std::optional<std::string> query_execution_id;
  // Passed to `aws` only together with an id.
  std::optional<std::string> region;
};

// The `aws` argument list for reading one query execution (the program name first).
std::vector<std::string> athena_lookup_argv(const std::string& query_execution_id,
                                            const std::optional<std::string>& region);

// DataScannedInBytes of the query execution, read through `run` (which starts `aws`). Nothing
// when the answer has no usable figure (for example a run still queued). Fails when `aws` cannot
// be started, exits unsuccessfully, or prints something that is not JSON.
Result<std::optional<std::uint64_t>> lookup_athena_scanned_bytes(
    const std::string& query_execution_id, const std::optional<std::string>& region,
    const sys::ProcessRunner& run);

// The estimated scan shown by the risk command: "1.23 TB" or "unknown". `scan_tb` is shown as
// given, then `scan_bytes`, then Athena's recorded figure, then the statistics-file estimate.
// The run's `context` says how the statistics-file estimate reads `sql`. Errors come from the
// Athena lookup and from the statistics file.
Result<std::string> estimated_scan_text(const ScanOptions& scan, const AthenaOptions& athena,
                                        const analyzer::Context& context, std::string_view sql,
                                        const sys::ProcessRunner& run);

}  // namespace marbleton::cost
