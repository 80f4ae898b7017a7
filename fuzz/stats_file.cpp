// The statistics file reader and the estimate made from it, plus the Athena answer that `aws`
// prints, which goes through the same JSON reading and number rules.
#include "cost/stats_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cost/athena.h"
#include "cost/estimate.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  const bool filtered = input.ConsumeBool();
  const bool as_athena = input.ConsumeBool();
  const std::string text = input.ConsumeRemainingBytesAsString();

  if (as_athena) {
    const sys::ProcessRunner aws = [&](const std::vector<std::string>&,
                                       const sys::ProcessOptions&) {
      sys::ProcessOutput output;
      output.exit_code = 0;
      output.stdout_text = text;
      return Result<sys::ProcessOutput>(std::move(output));
    };
    auto scanned = cost::lookup_athena_scanned_bytes("id", std::nullopt, aws);
    if (scanned && *scanned) {
      cost::format_tb(**scanned);
    }
    return 0;
  }

  auto stats = cost::parse_json_text(text);
  if (!stats) {
    return 0;
  }
  // Every table the file names, at the top level and under "tables".
  std::vector<std::string> tables;
  for (const nlohmann::json* level :
       {&*stats, stats->contains("tables") ? &(*stats)["tables"] : nullptr}) {
    if (level == nullptr || !level->is_object()) {
      continue;
    }
    for (const auto& [name, entry] : level->items()) {
      tables.push_back(name);
      cost::read_table_stats(entry);
      cost::json_u64(entry);
    }
  }
  std::vector<std::string> filters;
  if (filtered) {
    filters.push_back("dt = '2024-01-01' AND Region = 'eu' and month between 1 and 2");
  }
  const auto bytes = cost::estimate_from_stats(*stats, tables, filters);
  cost::format_bytes_human(bytes);
  cost::format_tb(bytes);
  return 0;
}
