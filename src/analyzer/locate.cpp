#include "analyzer/locate.h"

#include "sql/query.h"
#include "sql/statements.h"

namespace marbleton::analyzer {

std::vector<report::LocatedFinding> locate_findings(std::string_view path, std::string_view sql,
                                                    const std::vector<report::Finding>& findings,
                                                    Dialect dialect) {
  if (findings.empty()) {
    return {};
  }
  const sql::FileReading reading(sql, statement_reading(dialect));
  const std::vector<sql::StatementSpan> spans =
      sql::statement_spans(reading.text(), reading.quoting());
  return report::locate_findings(path, sql, findings, [&](report::Position at) -> std::uint64_t {
    if (spans.empty()) {
      return 0;
    }
    return spans[sql::statement_at(spans, {at.line, at.column})].hash;
  });
}

}  // namespace marbleton::analyzer
