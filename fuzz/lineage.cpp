// The lineage command: projections, filters and joins of a query and their report, for all
// columns or for one.
#include "insights/lineage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "insights/precise_lineage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  const bool pick_column = input.ConsumeBool();
  const std::string sql = input.ConsumeRemainingBytesAsString();

  const insights::LineageReport report = insights::extract_lineage_report(sql);
  fuzz::require(report.filters.size() <= 1, "at most one filter");
  std::optional<std::string> column;
  if (pick_column) {
    column = report.projections.empty() ? "missing" : report.projections.back().column;
  }
  const std::string text = insights::render_lineage_text("q.sql", report, column);
  fuzz::require(text.starts_with("q.sql\nProjections:\n") && text.ends_with("\n"),
                "the report's frame");
  fuzz::require(insights::render_lineage_of("q.sql", sql, column) == text,
                "the streamed report equals the one built from the record");
  insights::render_lineage_text("q.sql", insights::extract_lineage_report_precise(sql), column);
  insights::render_lineage_text(
      "q.sql", insights::extract_lineage_report_precise(sql, sql::Reading::psql), column);
  return 0;
}
