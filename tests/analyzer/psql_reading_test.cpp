// Under the postgres dialect a file psql runs is judged by what psql and the server run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/rules.h"

namespace marbleton::analyzer {
namespace {

using namespace std::string_literals;

std::vector<std::string> rule_ids(const StaticAnalysis& analysis) {
  std::vector<std::string> ids;
  for (const auto& finding : analysis.findings) {
    ids.push_back(finding.rule_id);
  }
  return ids;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

AnalyzeOptions postgres(Analysis analysis) {
  AnalyzeOptions options;
  options.dialect = Dialect::postgres;
  options.analysis = analysis;
  return options;
}

constexpr std::string_view kHidden = "CREATE INDEX idx ON users (email);\nDELETE FROM users;\n";

// Each file hides the index build and the delete from the common reading; psql runs both.
TEST(PsqlReading, StatementsHiddenFromTheCommonReadingAreFound) {
  struct Case {
    std::string sql;
    bool ambiguous;  // the readings disagree on a statement's end
  };
  const std::string hidden(kHidden);
  const Case cases[] = {
      {"SELECT $\xC3\xA9$'$\xC3\xA9$;\n" + hidden + "SELECT $\xC3\xA9$'$\xC3\xA9$;\n", true},
      {"SELECT 'C:\\'AS dir;\n" + hidden + "SELECT ''AS z;\n", true},
      {"SELECT $\xC3\xA9$ {# $\xC3\xA9$;\n" + hidden + "SELECT $\xC3\xA9$ #} $\xC3\xA9$;\n", true},
      {"\\echo /*\n" + hidden + "\\echo */\n", true},
      {"SELECT 1 \\g\n" + hidden, false},
      {"SELECT 1 \\gx\n" + hidden, false},
      {"CREATE \\echo building\nINDEX idx ON users (email);\nDELETE \\echo x\nFROM users;\n",
       false},
      {"-- add the email index\rCREATE INDEX idx ON users (email);\rDELETE FROM users;\n", false},
      {"SET standard_conforming_strings = off;\nSELECT 'a\\' , ';\n" + hidden + "SELECT 1; -- '\n",
       true},
      {"\\if :dry_run\nSELECT 1;\n\\else\n" + hidden + "\\endif\n", false},
      {"DEL\\echo x \\\\ETE FROM users;\nCREATE INDEX idx ON users (email);\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::vector<std::string> precise =
        rule_ids(analyze_sql(c.sql, postgres(Analysis::precise)));
    EXPECT_TRUE(has(precise, "PG_INDEX_WITHOUT_CONCURRENTLY"));
    EXPECT_TRUE(has(precise, "UNBOUNDED_DELETE_UPDATE"));
    EXPECT_EQ(has(precise, "PG_AMBIGUOUS_BOUNDARY"), c.ambiguous);
    const std::vector<std::string> text = rule_ids(analyze_sql(c.sql, postgres(Analysis::text)));
    EXPECT_TRUE(has(text, "PG_INDEX_WITHOUT_CONCURRENTLY"));
    EXPECT_EQ(has(text, "PG_AMBIGUOUS_BOUNDARY"), c.ambiguous);
  }
}

// What psql does beyond sending SQL: each meta-command that runs a file, a shell command or SQL
// built at run time is a finding, at its backslash; \gexec is HIGH, the other run-time SQL MEDIUM.
TEST(PsqlReading, MetaCommandsThatEscapeReviewAreFindings) {
  struct Case {
    std::string sql;
    std::string rule;  // empty: no psql finding
    std::string severity;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"SELECT 1;\n\\ir docs/notes.txt\n", "PSQL_INCLUDE", "high", 2, 1},
      {"\\i /etc/passwd\n", "PSQL_INCLUDE", "high", 1, 1},
      {"\\include_relative x.sql\n", "PSQL_INCLUDE", "high", 1, 1},
      {"\\! rm -rf /\n", "PSQL_SHELL", "high", 1, 1},
      {"SELECT 1 \\g |sh\n", "PSQL_SHELL", "high", 1, 10},
      {"\\o |mail x\n", "PSQL_SHELL", "high", 1, 1},
      {"\\w | cat\n", "PSQL_SHELL", "high", 1, 1},
      {"\\set now `date`\n", "PSQL_SHELL", "high", 1, 1},
      {"\\copy t FROM PROGRAM 'curl x'\n", "PSQL_SHELL", "high", 1, 1},
      {"\\copy t FROM 'program.csv'\n", "", "", 0, 0},
      {"SELECT 'DELETE FROM users' \\gexec\n", "PSQL_UNREVIEWABLE", "high", 1, 28},
      {"SELECT * FROM t WHERE id = :id;\n", "PSQL_UNREVIEWABLE", "medium", 1, 28},
      {"SELECT :'name';\n", "PSQL_UNREVIEWABLE", "medium", 1, 8},
      {"\\set q 'DELETE FROM users'\n", "PSQL_UNREVIEWABLE", "medium", 1, 1},
      {"\\set ON_ERROR_STOP on\n", "", "", 0, 0},
      {"\\c other_db\n", "PSQL_UNREVIEWABLE", "medium", 1, 1},
      {"\\restrict k3y\nSELECT 1 WHERE true;\n\\unrestrict k3y\n", "", "", 0, 0},
      {"SELECT a::text FROM t WHERE b = $$:x$$;\n", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const StaticAnalysis analysis = analyze_sql(c.sql, postgres(Analysis::precise));
    std::vector<const report::Finding*> psql;
    for (const auto& finding : analysis.findings) {
      if (finding.rule_id.starts_with("PSQL_")) {
        psql.push_back(&finding);
      }
    }
    if (c.rule.empty()) {
      EXPECT_TRUE(psql.empty()) << psql.front()->rule_id;
      continue;
    }
    ASSERT_EQ(psql.size(), 1U);
    EXPECT_EQ(psql[0]->rule_id, c.rule);
    EXPECT_EQ(report::severity_name(psql[0]->severity), c.severity);
    EXPECT_EQ(psql[0]->position.line, c.line);
    EXPECT_EQ(psql[0]->position.column, c.column);
  }
}

// A template is rendered before any server sees it: it is read template-first, as before, and
// psql's layer says nothing of it. The other dialects never read psql's layer.
TEST(PsqlReading, TemplatesAndOtherDialectsReadAsBefore) {
  const std::string model = "{{ config(materialized='table') }}\nselect * from {{ ref('m') }}";
  EXPECT_EQ(
      rule_ids(analyze_sql(model, postgres(Analysis::precise))),
      rule_ids(analyze_sql(model, AnalyzeOptions{true, Dialect::generic, Analysis::precise})));
  const std::string script = "\\ir x.sql\nSELECT 'C:\\'AS dir;\nDELETE FROM users;\n";
  for (const Dialect dialect : {Dialect::generic, Dialect::athena}) {
    for (const Analysis analysis : {Analysis::text, Analysis::precise}) {
      const std::vector<std::string> ids =
          rule_ids(analyze_sql(script, AnalyzeOptions{true, dialect, analysis}));
      EXPECT_FALSE(has(ids, "PSQL_INCLUDE"));
      EXPECT_FALSE(has(ids, "PG_AMBIGUOUS_BOUNDARY"));
      EXPECT_FALSE(has(ids, "UNBOUNDED_DELETE_UPDATE"));
    }
  }
}

}  // namespace
}  // namespace marbleton::analyzer
