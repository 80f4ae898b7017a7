// The migration detector's prefilter against the detector, in both readings: a text the
// prefilter clears must be one in which the detector, run without it, finds nothing. The psql
// reader's text keeps the input's length, so every place the detector reports is one of the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analyzer/pg_migration.h"
#include "fuzz_support.h"
#include "sql/psql_script.h"

namespace {

using namespace marbleton;

void check_prefilter(std::string_view sql, sql::Quoting quoting) {
  if (analyzer::may_hold_migration_hazard(sql)) {
    return;
  }
  fuzz::require(analyzer::detect_migration_hazards(sql, {quoting, false}).empty(),
                "the prefilter cleared a text in which the detector finds a hazard");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  check_prefilter(sql, sql::Quoting::common);

  const sql::PsqlScript script = sql::read_psql_script(sql);
  fuzz::require(script.text.size() == sql.size(), "the server's text keeps the input's length");
  std::size_t previous = 0;
  for (const sql::MetaCommand& command : script.commands) {
    fuzz::require(
        command.offset >= previous && command.offset < command.end && command.end <= sql.size(),
        "meta-commands lie in the text, in order");
    previous = command.end;
  }
  for (std::size_t i = 1; i < script.server_ends.size(); ++i) {
    fuzz::require(script.server_ends[i - 1] < script.server_ends[i], "statement ends in order");
  }
  check_prefilter(script.text, sql::Quoting::postgres);
  return 0;
}
