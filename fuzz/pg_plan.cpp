// The plan reader of pg-explain and pg-explain-run: EXPLAIN JSON as a file or as psql prints
// it, and the text and JSON summaries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "pg/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto summary = pg::parse_explain_json(text);
  if (!summary) {
    return 0;
  }
  pg::render_plan_text(*summary);
  pg::write_plan_json(*summary);
  return 0;
}
