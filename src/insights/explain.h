#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "insights/lineage.h"
#include "sql/query.h"

namespace marbleton::insights {

// A model-free description of one query.
struct QueryExplanation {
  std::string meaning;               // e.g. "total amount per customer email"
  std::vector<std::string> tables;   // extract_tables of the query
  std::vector<std::string> joins;    // the lineage report's join conditions
  std::vector<std::string> metrics;  // one per aggregate projection, in select-list order

  bool operator==(const QueryExplanation&) const = default;
};

// Describes `sql` from its tables and lineage report, as the chosen analysis reads them (the
// precise one cutting the statements with `reading`). Never fails.
QueryExplanation explain_query(std::string_view sql, sql::Analysis analysis = sql::Analysis::text,
                               sql::Reading reading = sql::Reading::common);

// A column name as words: the part after the last ".", quotes stripped, a final "_id" dropped,
// "_" turned into spaces. Letter case is kept.
std::string humanize_column(std::string_view column);

// The words naming a non-aggregate projection; generic names ("id", "date", "email",
// "created at") take the entity of the first qualified identifier in its source.
std::string dimension_label(const ProjectionLineage& projection);

// The `explain` report: five lines, each ending in a line feed.
std::string render_query_explanation(const QueryExplanation& explanation);

// The `explain` report of the query `sql`, as render_query_explanation writes it for
// explain_query(sql), handed to `write` in pieces. The projections are not kept as records, so
// a select list of millions of columns costs little more than the report and a few copies of
// the query.
void write_query_explanation_of(std::string_view sql, const TextSink& write,
                                sql::Analysis analysis = sql::Analysis::text,
                                sql::Reading reading = sql::Reading::common);

}  // namespace marbleton::insights
