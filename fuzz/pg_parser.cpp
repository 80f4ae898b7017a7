// PostgreSQL's parser on hostile statements, and the migration rules on what it returns: the
// library runs on its worker thread and must never crash the process (an assertion in it, a
// stack overflow, a leak); every answer is a value, and every place the rules give for a body's
// statement lies inside the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analyzer/pg_migration.h"
#include "analyzer/rules.h"
#include "fuzz_support.h"
#include "pgparse/pgparse.h"

namespace {

using namespace marbleton;

std::size_t lines_of(std::string_view text) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void check_places(std::string_view sql) {
  const std::size_t lines = lines_of(sql);
  const analyzer::MigrationResult reading = analyzer::read_migration(sql);
  for (const analyzer::RuleHit& hit : reading.hits) {
    fuzz::require(hit.position.line >= 1 && hit.position.line <= lines,
                  "a hit lies on a line of the text");
    fuzz::require(hit.position.column >= 1, "a hit's column counts from 1");
  }
  for (const analyzer::EmbeddedStatement& statement : reading.embedded) {
    fuzz::require(statement.at.line >= 1 && statement.at.line <= lines,
                  "a body's statement lies on a line of the text");
  }
  analyzer::Context options;
  options.dialect = analyzer::Dialect::postgres;
  options.analysis = analyzer::Analysis::precise;
  for (const report::Finding& finding : analyzer::analyze_sql(sql, options).findings) {
    fuzz::require(finding.position.line >= 1 && finding.position.line <= lines,
                  "a finding lies on a line of the text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto statements = pgparse::plpgsql_statements(input)) {
    const std::size_t lines = lines_of(input);
    for (const pgparse::BodyStatement& statement : *statements) {
      fuzz::require(statement.line >= 1 && statement.line <= lines + 1,
                    "a body statement's line is one of the body's");
    }
  }
  (void)pgparse::plpgsql_routine_statements(input);
  if (auto tree = pgparse::parse_tree(input)) {
    fuzz::require(tree->empty() || tree->front() == '{', "a parse tree is a JSON object");
  }

  // The input as a statement of a migration, as a DO block's body and as a function's.
  check_places(input);
  check_places("DO $fuzz$" + std::string(input) + "$fuzz$;");
  check_places("CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $fuzz$" + std::string(input) +
               "$fuzz$;\nSELECT f();");
  return 0;
}
