// Under the postgres dialect the readers that cut a file into statements (tables, per-statement
// markers, fingerprints) cut a file psql runs where the server does; under the other dialects,
// and for a template, they cut it as they always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/locate.h"
#include "analyzer/rules.h"
#include "analyzer/suppress.h"
#include "insights/readers.h"
#include "insights/tables.h"
#include "sql/query.h"
#include "sql/statements.h"

namespace marbleton::analyzer {
namespace {

const std::string kHidden = "CREATE INDEX idx ON users (email);\nDELETE FROM users;\n";
const std::string kDollar = "SELECT $\xC3\xA9$'$\xC3\xA9$;\n";

// Each hides the index build and the delete from the common reading; psql runs both.
struct Reproducer {
  std::string name;
  std::string sql;
};

std::vector<Reproducer> reproducers() {
  return {
      {"dollar tag of non-ASCII letters", kDollar + kHidden + kDollar},
      {"backslash before a quote", "SELECT 'C:\\'AS dir;\n" + kHidden + "SELECT ''AS z;\n"},
  };
}

Context options_for(Dialect dialect) {
  Context options;
  options.analysis = Analysis::precise;
  options.dialect = dialect;
  return options;
}

std::size_t statements_of(const std::string& sql, Dialect dialect) {
  const sql::FileReading reading(sql, statement_reading(dialect));
  return sql::statement_spans(reading.text(), reading.quoting()).size();
}

bool has_rule(const StaticAnalysis& analysis, const std::string& id) {
  return std::any_of(analysis.findings.begin(), analysis.findings.end(),
                     [&](const report::Finding& finding) { return finding.rule_id == id; });
}

// The fingerprint of the first location of `id`'s finding in `sql` at "m.sql", or nothing.
std::optional<std::string> fingerprint_of(const std::string& sql, const std::string& id,
                                          Dialect dialect) {
  const StaticAnalysis analysis = analyze_sql(sql, options_for(dialect));
  for (const report::LocatedFinding& located :
       locate_findings("m.sql", sql, analysis.findings, dialect)) {
    if (located.finding.rule_id == id) {
      return located.fingerprint;
    }
  }
  return std::nullopt;
}

TEST(StatementReading, TablesListWhatTheServerRuns) {
  for (const Reproducer& r : reproducers()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(statements_of(r.sql, Dialect::postgres), 4u);
    EXPECT_EQ(insights::extract_tables(r.sql, Analysis::precise, sql::Reading::psql),
              std::vector<std::string>{"users"});
    // The common reading takes the hidden statements for literal text, as it always did.
    EXPECT_LT(statements_of(r.sql, Dialect::generic), 4u);
    EXPECT_EQ(insights::extract_tables(r.sql, Analysis::precise), std::vector<std::string>{});
    EXPECT_EQ(insights::extract_tables(r.sql, Analysis::precise, sql::Reading::common),
              std::vector<std::string>{});
    EXPECT_TRUE(analyze_sql(r.sql, options_for(Dialect::generic)).findings.empty());
  }
  // A template is rendered before any server sees it: read template-first under either.
  const std::string model = "SELECT id FROM {{ ref('orders') }} WHERE note = '$\xC3\xA9$';\n";
  EXPECT_EQ(insights::extract_tables(model, Analysis::precise, sql::Reading::psql),
            std::vector<std::string>{"orders"});
}

// A per-statement marker names the statement the server runs where it stands, and no other: in
// the common reading the first statement runs to the end of the file, and a marker on it would
// silence the delete.
TEST(StatementReading, PerStatementMarkersNameTheStatementsTheServerRuns) {
  const std::string marker = "marbleton: disable-next-statement=UNBOUNDED_DELETE_UPDATE\n";
  const std::string here = " -- marbleton: disable-statement=UNBOUNDED_DELETE_UPDATE\n";
  struct Case {
    std::string name;
    std::string sql;
    bool silenced;
  };
  std::vector<Case> cases;
  for (const Reproducer& r : reproducers()) {
    const std::size_t create = r.sql.find("CREATE");
    const std::size_t del = r.sql.find("DELETE");
    const std::size_t create_end = r.sql.find('\n', create);
    std::string on_create = r.sql;
    on_create.replace(create_end, 1, here);
    cases.push_back(
        {r.name + ", marker before the first statement", "-- " + marker + r.sql, false});
    cases.push_back({r.name + ", marker on the index build", on_create, false});
    cases.push_back({r.name + ", marker before the delete",
                     r.sql.substr(0, del) + "-- " + marker + r.sql.substr(del), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StaticAnalysis analysis = analyze_sql(c.sql, options_for(Dialect::postgres));
    ASSERT_TRUE(has_rule(analysis, "UNBOUNDED_DELETE_UPDATE"));
    apply_suppressions(analysis, c.sql, Analysis::precise, Dialect::postgres);
    EXPECT_EQ(!has_rule(analysis, "UNBOUNDED_DELETE_UPDATE"), c.silenced);
    // The index build is never named by a marker for the delete.
    EXPECT_TRUE(has_rule(analysis, "PG_INDEX_WITHOUT_CONCURRENTLY"));
  }
}

// A finding's fingerprint (what a baseline records) follows the statement the server runs: the
// delete keeps the fingerprint it has alone in the file, whatever surrounds it, and the index
// build has its own.
TEST(StatementReading, FingerprintsFollowTheStatementsTheServerRuns) {
  const std::optional<std::string> alone =
      fingerprint_of("DELETE FROM users;\n", "UNBOUNDED_DELETE_UPDATE", Dialect::postgres);
  ASSERT_TRUE(alone);
  for (const Reproducer& r : reproducers()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(fingerprint_of(r.sql, "UNBOUNDED_DELETE_UPDATE", Dialect::postgres), alone);
    const std::optional<std::string> index =
        fingerprint_of(r.sql, "PG_INDEX_WITHOUT_CONCURRENTLY", Dialect::postgres);
    ASSERT_TRUE(index);
    EXPECT_EQ(index, fingerprint_of(kHidden, "PG_INDEX_WITHOUT_CONCURRENTLY", Dialect::postgres));
    EXPECT_EQ(fingerprint_of(r.sql, "UNBOUNDED_DELETE_UPDATE", Dialect::generic), std::nullopt);
  }
  // Where the readings agree, the dialects fingerprint alike.
  EXPECT_EQ(fingerprint_of("DELETE FROM users;\n", "UNBOUNDED_DELETE_UPDATE", Dialect::generic),
            alone);
}

}  // namespace
}  // namespace marbleton::analyzer
