// The explain and simulate commands: the heuristic explanation of a query and the preview
// query with a row limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analyzer/simulate.h"
#include "fuzz_support.h"
#include "insights/explain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegral<std::size_t>();
  const std::string sql = input.ConsumeRemainingBytesAsString();

  const std::string report = insights::render_query_explanation(insights::explain_query(sql));
  fuzz::require(report.starts_with("Query explanation\nMeaning: "), "the report's first lines");
  std::string written;
  insights::write_query_explanation_of(sql, [&](std::string_view piece) { written.append(piece); });
  fuzz::require(written == report, "the streamed report equals the one built from the record");

  const std::string preview = analyzer::build_preview_sql(sql, limit);
  fuzz::require(preview.ends_with(";"), "the preview is one statement");
  return 0;
}
