#include "cost/athena.h"

#include "text/text.h"
#include "text/utf8.h"

namespace marbleton::cost {

namespace {

// QueryExecution -> Statistics -> DataScannedInBytes; null when any level is missing.
const nlohmann::json* scanned_bytes_value(const nlohmann::json& answer) {
  const nlohmann::json* node = &answer;
  for (const char* key : {"QueryExecution", "Statistics", "DataScannedInBytes"}) {
    if (!node->is_object()) {
      return nullptr;
    }
    auto it = node->find(key);
    if (it == node->end()) {
      return nullptr;
    }
    node = &*it;
  }
  return node;
}

}  // namespace

std::vector<std::string> athena_lookup_argv(const std::string& query_execution_id,
                                            const std::optional<std::string>& region) {
  std::vector<std::string> argv = {
      "aws",      "athena", "get-query-execution", "--query-execution-id", query_execution_id,
      "--output", "json"};
  if (region) {
    argv.push_back("--region");
    argv.push_back(*region);
  }
  return argv;
}

Result<std::optional<std::uint64_t>> lookup_athena_scanned_bytes(
    const std::string& query_execution_id, const std::optional<std::string>& region,
    const sys::ProcessRunner& run) {
  auto output = run(athena_lookup_argv(query_execution_id, region), sys::tool_process_options());
  if (!output) {
    return fail("failed to execute aws cli for Athena lookup: " + output.error().display());
  }
  if (!output->success()) {
    return fail("aws athena get-query-execution failed for " + query_execution_id + ": " +
                output->failure_reason());
  }
  auto answer = parse_json_text(output->stdout_text);
  if (!answer) {
    return fail("failed to parse Athena get-query-execution output as JSON: " +
                answer.error().message);
  }
  const nlohmann::json* value = scanned_bytes_value(*answer);
  if (value == nullptr) {
    return std::optional<std::uint64_t>{};
  }
  return json_u64_scalar(*value);
}

Result<std::string> estimated_scan_text(const ScanOptions& scan, const AthenaOptions& athena,
                                        const analyzer::Context& context, std::string_view sql,
                                        const sys::ProcessRunner& run) {
  if (scan.scan_tb) {
    return format_tb_value(*scan.scan_tb);
  }
  if (scan.scan_bytes) {
    return format_tb(*scan.scan_bytes);
  }
  if (athena.query_execution_id) {
    auto scanned = lookup_athena_scanned_bytes(*athena.query_execution_id, athena.region, run);
    if (!scanned) {
      return tl::unexpected(scanned.error());
    }
    if (*scanned) {
      return format_tb(**scanned);
    }
  }
  auto estimate = estimate_from_stats_file(scan, context, sql);
  if (!estimate) {
    return tl::unexpected(estimate.error());
  }
  return format_tb(*estimate);
}

}  // namespace marbleton::cost
