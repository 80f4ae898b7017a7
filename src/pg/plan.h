#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

// pg/: PostgreSQL plans, read from EXPLAIN JSON or obtained through psql. Includes sys/, text/
// and error/.
// Condensing a PostgreSQL plan in EXPLAIN JSON form into what a reviewer needs. Pure: nothing
// here touches files, processes or a database.
namespace marbleton::pg {

// Block counts summed over every plan node. Sums saturate at UINT64_MAX instead of wrapping.
struct BufferCounts {
  std::uint64_t shared_hit = 0;
  std::uint64_t shared_read = 0;
  std::uint64_t shared_dirtied = 0;
  std::uint64_t shared_written = 0;
  std::uint64_t temp_read = 0;
  std::uint64_t temp_written = 0;

  bool operator==(const BufferCounts&) const = default;
};

struct PlanSummary {
  std::optional<double> planning_time_ms;
  std::optional<double> execution_time_ms;
  // Sum of actual loops x actual rows over all nodes; absent unless greater than 0.
  std::optional<double> total_rows;
  // The relation (or alias) of every "Seq Scan" node in visiting order, repeats kept.
  std::vector<std::string> seq_scans;
  // Absent when all six sums are 0.
  std::optional<BufferCounts> buffers;
  std::vector<std::string> warnings;

  bool operator==(const PlanSummary&) const = default;
};

// What `walk_plan_node` accumulates while it visits a plan tree.
struct PlanTotals {
  std::vector<std::string> seq_scans;
  double rows = 0.0;
  BufferCounts buffers;
  std::vector<std::string> warnings;
};

// Reads the text of an EXPLAIN (FORMAT JSON) document: an array whose first element is used, or
// the document object itself. Fails with "failed to parse EXPLAIN JSON: {}" (the JSON reader's
// description, which also covers numbers beyond the range of a double), "EXPLAIN JSON array is
// empty" or "EXPLAIN JSON missing Plan key". Members of the wrong kind never fail: they fall back
// to the defaults of `walk_plan_node` and absent times. Handles plans nested to any depth.
Result<PlanSummary> parse_explain_json(std::string_view text);

// Visits `node` and its "Plans" children depth first, each node before its children, adding to
// `totals`. Iterative, so deep plans cannot exhaust the stack. A node that is not an object, or
// a member of the wrong kind, counts with the defaults: type "Unknown", 1 loop, no rows, no
// blocks.
void walk_plan_node(const nlohmann::json& node, PlanTotals& totals);

// The text report, every line ending with a line feed. Times are shown with two decimals and
// rows with none, both rounded from the double's exact binary value to the nearest, exact ties
// to even: 0.125 shows as 0.12 and 0.375 as 0.38, while 1.015 (stored just below the tie) shows
// as 1.01. Output does not depend on locale or floating-point rounding mode.
std::string render_plan_text(const PlanSummary& summary);

// The summary as pretty JSON (two-space indentation, keys in field order) followed by a line
// feed. Absent members are null; doubles are JSON numbers in their shortest round-trip form, a
// whole number always carrying ".0" (12.0, and 1.0e+15 where the exponent form is used); a
// double too large to be finite is null. Buffer counts are integers.
std::string write_plan_json(const PlanSummary& summary);

// `value` with exactly `decimals` digits after the point, rounded as `render_plan_text` says.
std::string format_decimals(double value, int decimals);

}  // namespace marbleton::pg
