#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "insights/lineage_report.h"
#include "sql/query.h"

// The tables and the lineage of a query under its own analysis: the text readers (tables.h,
// lineage.h) or their precise siblings (precise_tables.h, precise_lineage.h), which know nothing
// of each other.
namespace marbleton::insights {

// extract_tables, or extract_tables_precise for the precise analysis, which cuts the statements
// with `reading`.
std::vector<std::string> extract_tables(std::string_view sql, sql::Analysis analysis,
                                        sql::Reading reading = sql::Reading::common);
// The same for `query` with its own analysis; the precise one reads the query's statements.
std::vector<std::string> extract_tables(const sql::Query& query);

// extract_lineage_report, or extract_lineage_report_precise for `query`'s precise analysis, which
// reads the query's statements.
LineageReport extract_lineage_report(const sql::Query& query);

}  // namespace marbleton::insights
