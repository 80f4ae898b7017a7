#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "insights/lineage_report.h"

namespace marbleton::insights {

// Where each output column of `sql` comes from, its filter and its join conditions. A text
// heuristic with known blind spots; never fails.
LineageReport extract_lineage_report(std::string_view sql);

// Receives the projections of a report one by one, in select-list order.
using ProjectionVisitor = std::function<void(ProjectionLineage&&)>;

// The same report, except that each projection goes to `visit` as soon as it is found instead
// of into `projections`, which stay empty: a select list of millions of columns then costs no
// memory for records the caller does not keep.
LineageReport extract_lineage_report(std::string_view sql, const ProjectionVisitor& visit);

// The steps of the report, exposed for the tests and for callers that need one of them.

// `sql` without leading white space and without the template blocks ("{{ }}", "{% %}") and
// comments ("--" to the line feed, "/* */") that open it. Stops at the first opening whose
// closing mark is missing. A view into `sql`.
std::string_view strip_leading_noise(std::string_view sql);

// Common-table-expression name (lower case) to body; heterogeneous lookup by string_view.
using CteMap = std::map<std::string, std::string, std::less<>>;

struct CteParse {
  CteMap ctes;
  std::string query;  // the text after the last CTE read (the whole input when nothing is left)
};

// Reads the leading "with name [(cols)] as (body), ..." of a whitespace-collapsed query.
// Parsing stops quietly at the first thing it does not expect.
CteParse parse_ctes(std::string_view collapsed);

// The query a "select * from cte" chain stands for: follows such selects through `ctes` and
// returns the whitespace-collapsed text of the first one that is not a plain star select. Past
// `depth` 5 the text comes back unchanged, so cycles end.
std::string resolve_star_select(std::string_view query, const CteMap& ctes, int depth = 0);

// Alias or table name (lower case) to table name (lower case); a table maps to itself.
using AliasMap = std::map<std::string, std::string, std::less<>>;

// The aliases the words after "from" and "join" introduce in `query`.
AliasMap build_alias_map(std::string_view query);

// `text` with every identifier "alias.rest" whose alias is a key of `aliases` rewritten as
// "table.rest". The comparison is case-sensitive, so only lower-case references are found.
std::string qualify_identifiers(std::string_view text, const AliasMap& aliases);

// The `lineage` report of `path`: projections (only those named `column`, ignoring ASCII case,
// when given), then filters and joins. Every line ends in a line feed.
std::string render_lineage_text(std::string_view path, const LineageReport& report,
                                const std::optional<std::string>& column);

// Receives a report in pieces, in order.
using TextSink = std::function<void(std::string_view)>;

// The `lineage` report of the query `sql`, as render_lineage_text writes it for
// extract_lineage_report(sql), handed to `write` in pieces while the projections are found: the
// report is never held whole, and a select list of millions of columns costs little more than a
// few copies of the query.
void write_lineage_of(std::string_view path, std::string_view sql,
                      const std::optional<std::string>& column, const TextSink& write);

// The same, returned as one text.
std::string render_lineage_of(std::string_view path, std::string_view sql,
                              const std::optional<std::string>& column);

}  // namespace marbleton::insights
