#include "insights/readers.h"

#include "insights/lineage.h"
#include "insights/precise_lineage.h"
#include "insights/precise_tables.h"
#include "insights/tables.h"

namespace marbleton::insights {

std::vector<std::string> extract_tables(std::string_view sql, sql::Analysis analysis,
                                        sql::Reading reading) {
  return extract_tables(sql::Query(sql, analysis, reading));
}

std::vector<std::string> extract_tables(const sql::Query& query) {
  return query.precise() ? extract_tables_precise(query.statements())
                         : extract_tables(query.text());
}

LineageReport extract_lineage_report(const sql::Query& query) {
  return query.precise() ? extract_lineage_report_precise(query.statements(), query.text().size())
                         : extract_lineage_report(query.text());
}

}  // namespace marbleton::insights
