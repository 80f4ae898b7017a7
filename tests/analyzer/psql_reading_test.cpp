// Under the postgres dialect a file psql runs is judged by what psql and the server run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

Context postgres(Analysis analysis) {
  Context options;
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
      {"COPY notes (body) FROM STDIN;\nit's\n\\.\n" + hidden + "SELECT 'x';\n", false},
      // Not hidden from anyone, but a reading that kept the byte order mark would lose it.
      {"\xEF\xBB\xBF" + hidden, false},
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
  EXPECT_EQ(rule_ids(analyze_sql(model, postgres(Analysis::precise))),
            rule_ids(analyze_sql(model, Context{true, Dialect::generic, Analysis::precise})));
  const std::string script = "\\ir x.sql\nSELECT 'C:\\'AS dir;\nDELETE FROM users;\n";
  for (const Dialect dialect : {Dialect::generic, Dialect::athena}) {
    for (const Analysis analysis : {Analysis::text, Analysis::precise}) {
      const std::vector<std::string> ids =
          rule_ids(analyze_sql(script, Context{true, dialect, analysis}));
      EXPECT_FALSE(has(ids, "PSQL_INCLUDE"));
      EXPECT_FALSE(has(ids, "PG_AMBIGUOUS_BOUNDARY"));
      EXPECT_FALSE(has(ids, "UNBOUNDED_DELETE_UPDATE"));
    }
  }
}

// Files by name, as an edge would read them; a name it does not hold cannot be read.
class FakeIncludes : public IncludeReader {
 public:
  explicit FakeIncludes(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  Result<IncludedFile> read(std::string_view from, std::string_view name,
                            bool relative) const override {
    std::string path(name);
    if (relative && from.find('/') != std::string_view::npos) {
      path = std::string(from.substr(0, from.rfind('/') + 1)) + path;
    }
    const auto it = files_.find(path);
    if (it == files_.end()) {
      return fail("cannot read " + path);
    }
    return IncludedFile{path, it->second};
  }

 private:
  std::map<std::string, std::string> files_;
};

// An included file is reviewed in place: its findings stand at the include. Each file is
// reviewed once; a cycle, a file that cannot be read or a name built at run time is HIGH.
TEST(PsqlReading, IncludedFilesAreReviewedInPlace) {
  const FakeIncludes files({
      {"db/notes.txt", "CREATE INDEX idx ON users (email);\n"},
      {"db/loop.sql", "SELECT 1 WHERE true;\n\\ir loop.sql\n"},
      {"db/a.sql", "\\ir b.sql\n"},
      {"db/b.sql", "\\ir a.sql\n"},
      {"db/clean.sql", "SELECT 1 WHERE true;\n"},
      {"top.sql", "DELETE FROM users;\n"},
  });
  struct Case {
    std::string sql;
    // Findings with their first place, as "RULE line:column".
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"SELECT 1 WHERE true;\n\\ir notes.txt\n",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 2:1", "PG_MISSING_LOCK_TIMEOUT 2:1"}},
      {"\\ir clean.sql\n\\ir 'clean.sql'\nSELECT 1 WHERE true;\n", {}},
      {"\\i top.sql\n", {"MISSING_WHERE 1:1", "UNBOUNDED_DELETE_UPDATE 1:1"}},
      {"\\ir loop.sql\n", {"PSQL_INCLUDE 1:1"}},
      {"\\ir a.sql\n", {"PSQL_INCLUDE 1:1"}},
      {"\\ir missing.sql\n", {"PSQL_INCLUDE 1:1"}},
      {"\\ir :file\n", {"PSQL_INCLUDE 1:1"}},
      {"\\ir\n", {"PSQL_INCLUDE 1:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Context options = postgres(Analysis::precise);
    options.includes = &files;
    options.path = "db/001.sql";
    std::vector<std::string> got;
    for (const auto& finding : analyze_sql(c.sql, options).findings) {
      got.push_back(finding.rule_id + " " + std::to_string(finding.position.line) + ":" +
                    std::to_string(finding.position.column));
    }
    EXPECT_EQ(got, c.findings);
  }
  // The second include of a file adds no place: the file was reviewed at the first.
  Context options = postgres(Analysis::precise);
  options.includes = &files;
  options.path = "db/001.sql";
  const StaticAnalysis twice = analyze_sql("\\ir notes.txt\n\\ir notes.txt\n", options);
  ASSERT_FALSE(twice.findings.empty());
  EXPECT_EQ(twice.findings[0].rule_id, "PG_INDEX_WITHOUT_CONCURRENTLY");
  EXPECT_TRUE(twice.findings[0].locations.empty());
}

}  // namespace
}  // namespace marbleton::analyzer
