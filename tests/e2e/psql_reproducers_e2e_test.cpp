// Migrations that psql runs statement by statement while a reading other than the server's would
// see them hidden in a literal, a comment or a meta-command: each file is run through psql -f on
// the test run's PostgreSQL server, which shows from the catalog that the hidden statement ran,
// and then reviewed on a branch of a real git repository by the migration gate, which must fail
// with the finding at that statement's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "repo/git_fixture.h"
#include "support/pg_server.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

// Where the pull request adds the migration under review.
constexpr const char* kMigration = "migrations/002_change.sql";

// Every reproducer starts from this table with three rows, created on main by the first
// migration and in a fresh database before psql runs the file.
constexpr const char* kUsers =
    "CREATE TABLE users (id int, email text);"
    "INSERT INTO users VALUES (1, 'a@example.com'), (2, 'b@example.com'), (3, 'c@example.com');";

// A finding the gate must report: its rule at its line (1-based, as in the compact output) of
// `path`; kAnyLine where only the rule matters. The gate may report more than the row names.
constexpr int kAnyLine = 0;
struct Expected {
  std::string rule;
  int line;
  std::string path = kMigration;
};

struct Reproducer {
  const char* name;
  // The migration, committed at kMigration.
  std::string file;
  // Run after kUsers in the fresh database, before the file.
  std::string setup;
  // A query on the catalog after psql ran the file, and its answer as psql -At prints it (no
  // final line feed): it shows that the statement the gate must find did run.
  std::string check;
  std::string answer;
  std::vector<Expected> findings;
  // Further files the pull request adds (path, text): what the migration includes.
  std::vector<std::pair<std::string, std::string>> other_files = {};
};

// The index exists on the real table, and its rows are gone.
constexpr const char* kIndexedAndEmptied =
    "SELECT (SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND tablename = 'users' "
    "AND indexname = 'idx'), (SELECT count(*) FROM public.users)";
// The index exists on the real table.
constexpr const char* kIndexed =
    "SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND tablename = 'users' AND "
    "indexname = 'idx'";
// The index exists on the real table, which keeps its three rows and whose id became bigint.
constexpr const char* kIndexedAndRetyped =
    "SELECT (SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND tablename = 'users' "
    "AND indexname = 'idx'), (SELECT count(*) FROM public.users), (SELECT format_type(atttypid, "
    "atttypmod) FROM pg_attribute WHERE attrelid = 'public.users'::regclass AND attname = 'id')";
// The real table was rewritten: it lives in another file than before the migration.
constexpr const char* kRemembersTheFile =
    "CREATE TABLE before_change AS SELECT relfilenode FROM pg_class WHERE oid = "
    "'public.users'::regclass;";
constexpr const char* kRewritten =
    "SELECT relfilenode <> (SELECT relfilenode FROM before_change) FROM pg_class WHERE oid = "
    "'public.users'::regclass";

// The statements that the first three files hide from a reading other than the server's, on
// lines 2 and 3.
const std::string kHidden = "CREATE INDEX idx ON users (email);\nDELETE FROM users;\n";
const std::vector<Expected> kHiddenFound = {{"PG_INDEX_WITHOUT_CONCURRENTLY", 2},
                                            {"UNBOUNDED_DELETE_UPDATE", 3}};
// Lines 2 and 3 after a CREATE TABLE on line 1 that must exempt nothing.
const std::string kIndexAndRetype =
    "CREATE INDEX idx ON users (email);\nALTER TABLE users ALTER COLUMN id TYPE bigint;\n";
const std::vector<Expected> kIndexAndRetypeFound = {{"PG_INDEX_WITHOUT_CONCURRENTLY", 2},
                                                    {"PG_COLUMN_TYPE_CHANGE", 3}};

std::vector<Reproducer> reproducers() {
  return {
      // PostgreSQL reads the bytes 0x80 to 0xFF as letters of a dollar-quote tag.
      {"a dollar quote tagged with a non-ASCII letter",
       "SELECT $é$'$é$;\n" + kHidden + "SELECT $é$'$é$;\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {kHiddenFound[0], kHiddenFound[1], {"PG_AMBIGUOUS_BOUNDARY", kAnyLine}}},
      // With standard_conforming_strings on (the default), a backslash escapes nothing.
      {"a backslash before the closing quote",
       "SELECT 'C:\\'AS dir;\n" + kHidden + "SELECT ''AS z;\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {kHiddenFound[0], kHiddenFound[1], {"PG_AMBIGUOUS_BOUNDARY", kAnyLine}}},
      // A template comment's markers inside a dollar quote are text to the server.
      {"template comment markers inside dollar quotes",
       "SELECT $é$ {# $é$;\n" + kHidden + "SELECT $é$ #} $é$;\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {kHiddenFound[0], kHiddenFound[1], {"PG_AMBIGUOUS_BOUNDARY", kAnyLine}}},
      // A DO block runs its statements when the migration runs.
      {"a DO block on one line",
       "DO $$ BEGIN CREATE INDEX idx ON users (email); DELETE FROM users; END $$;\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {{"PG_INDEX_WITHOUT_CONCURRENTLY", 1}, {"UNBOUNDED_DELETE_UPDATE", 1}}},
      {"a DO block over several lines",
       "DO $$\nBEGIN\n  CREATE INDEX idx ON users (email);\n  DELETE FROM users;\nEND $$;\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {{"PG_INDEX_WITHOUT_CONCURRENTLY", 3}, {"UNBOUNDED_DELETE_UPDATE", 4}}},
      // A meta-command's argument ends at the line's end: no block comment opens.
      {"\\echo /* ... \\echo */", "\\echo /*\n" + kHidden + "\\echo */\n", "", kIndexedAndEmptied,
       "1|0", kHiddenFound},
      // \g sends the query buffer: the next line starts a statement of its own.
      {"\\g ends a statement without a semicolon",
       "SELECT 1 \\g\nCREATE INDEX idx ON users (email);\nSELECT 2 \\g\nDELETE FROM users;\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {{"PG_INDEX_WITHOUT_CONCURRENTLY", 2}, {"UNBOUNDED_DELETE_UPDATE", 4}}},
      // A meta-command inside a statement is taken out of it; the statement goes on.
      {"a meta-command inside a statement",
       "CREATE \\echo building\nINDEX idx ON users (email);\nDELETE \\echo emptying\nFROM "
       "users;\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {{"PG_INDEX_WITHOUT_CONCURRENTLY", 1}, {"UNBOUNDED_DELETE_UPDATE", 3}}},
      // psql runs a file the migration includes, whatever its name: reviewed in place, its
      // findings at the include.
      {"\\ir of a file that is not named like SQL",
       "\\ir ../docs/notes.txt\n",
       "",
       kIndexedAndEmptied,
       "1|0",
       {{"PG_INDEX_WITHOUT_CONCURRENTLY", 1}, {"UNBOUNDED_DELETE_UPDATE", 1}},
       {{"docs/notes.txt", kHidden}}},
      // The server ends a "--" comment at a carriage return too; the lexer counts lines at line
      // feeds only, so the statement is on line 1.
      {"a carriage return ends a line comment",
       "-- add the email index\rCREATE INDEX idx ON users (email);\n",
       "",
       kIndexed,
       "1",
       {{"PG_INDEX_WITHOUT_CONCURRENTLY", 1}}},
      // CREATE TABLE IF NOT EXISTS of a table that exists does nothing.
      {"CREATE TABLE IF NOT EXISTS of the existing table",
       "CREATE TABLE IF NOT EXISTS users (id int, email text);\n" + kIndexAndRetype, "",
       kIndexedAndRetyped, "1|3|bigint", kIndexAndRetypeFound},
      // A table of the same name in another schema is another table.
      {"CREATE TABLE in another schema",
       "CREATE TABLE scratch.users (id int, email text);\n" + kIndexAndRetype,
       "CREATE SCHEMA scratch;", kIndexedAndRetyped, "1|3|bigint", kIndexAndRetypeFound},
      // PostgreSQL keeps a no-break space in a name: the new table is "users\u00a0v2".
      {"a no-break space inside a table name",
       "CREATE TABLE users\xC2\xA0v2 (id int, email text);\n" + kIndexAndRetype, "",
       kIndexedAndRetyped + std::string(", (SELECT count(*) FROM pg_tables WHERE tablename = "
                                        "'users\xC2\xA0v2')"),
       "1|3|bigint|1", kIndexAndRetypeFound},
      // U&"users" is one identifier, the existing table, not the new table u.
      {"a Unicode-escaped name",
       "CREATE TABLE u (id int, email text);\nCREATE INDEX idx ON U&\"users\" (email);\n"
       "ALTER TABLE U&\"users\" ALTER COLUMN id TYPE bigint;\n",
       "", kIndexedAndRetyped, "1|3|bigint", kIndexAndRetypeFound},
      // ONLY changes nothing on a table without partitions: a full build under a SHARE lock.
      {"CREATE INDEX ON ONLY a plain table",
       "CREATE INDEX idx ON ONLY users (email);\n",
       "",
       kIndexed,
       "1",
       {{"PG_INDEX_WITHOUT_CONCURRENTLY", 1}}},
      // A quoted function name is the same function: a volatile default rewrites the table.
      {"a volatile default named in quotes",
       "ALTER TABLE users ADD COLUMN r float8 DEFAULT \"random\"();\n",
       kRemembersTheFile,
       kRewritten,
       "t",
       {{"PG_ADD_COLUMN_VOLATILE_DEFAULT", 1}}},
      // A quoted "serial" is still the serial shorthand, with its nextval() default.
      {"a column of type \"serial\"",
       "ALTER TABLE users ADD COLUMN n \"serial\";\n",
       kRemembersTheFile,
       kRewritten,
       "t",
       {{"PG_ADD_COLUMN_VOLATILE_DEFAULT", 1}}},
  };
}

// The (path, line, rule) of each line of the gate's compact output,
// "path:line:column: SEVERITY RULE message".
std::set<std::tuple<std::string, int, std::string>> compact_findings(const std::string& out) {
  std::set<std::tuple<std::string, int, std::string>> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto line_start = line.find(':');
    const auto column_start = line.find(':', line_start + 1);
    const auto severity_start = line.find(": ", column_start + 1);
    if (line_start == std::string::npos || column_start == std::string::npos ||
        severity_start == std::string::npos) {
      ADD_FAILURE() << "not a compact finding: " << line;
      continue;
    }
    std::istringstream rest(line.substr(severity_start + 2));
    std::string severity;
    std::string rule;
    rest >> severity >> rule;
    found.emplace(line.substr(0, line_start),
                  std::stoi(line.substr(line_start + 1, column_start - line_start - 1)), rule);
  }
  return found;
}

// Connection variables a developer's shell may hold, cleared so that only the database's count.
RunOptions on_database(const PgDatabase& database) {
  RunOptions options;
  for (const char* name : {"DATABASE_URL", "PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGSERVICE",
                           "PGPASSWORD", "PGOPTIONS", "PGSERVICEFILE", "PSQLRC"}) {
    options.env[name] = std::nullopt;
  }
  for (const auto& [name, value] : database.pg_environment()) {
    options.env[name] = value;
  }
  return options;
}

TEST(PgServerPsqlReproducers, TheGateFailsWhatPsqlRuns) {
  const std::string psql = find_on_path("psql").string();
  ASSERT_FALSE(psql.empty()) << "psql was not found on PATH";
  for (const Reproducer& row : reproducers()) {
    SCOPED_TRACE(row.name);

    // psql runs the file as a deployment would, going on after an error.
    GitRepo repo;
    repo.write("migrations/001_users.sql", "CREATE TABLE users (id int, email text);\n");
    repo.commit("users");
    repo.git({"checkout", "-q", "-b", "change"});
    repo.write(kMigration, row.file);
    for (const auto& [path, text] : row.other_files) {
      repo.write(path, text);
    }
    repo.commit("change");
    {
      const PgDatabase database("reproducer");
      database.psql(kUsers + row.setup);
      const RunResult ran = run_program(
          psql, {"-X", "-q", "-v", "ON_ERROR_STOP=0", "-f", (repo.root() / kMigration).string()},
          on_database(database));
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(database.psql(row.check), row.answer + "\n") << "psql printed:\n"
                                                             << ran.out << ran.err;
    }

    // The gate fails, and names the statement psql ran.
    const std::vector<std::string> gate = {"pr-review", "--base",     "main",   "--dialect",
                                           "postgres",  "--analysis", "precise"};
    std::vector<std::string> ci = gate;
    ci.push_back("--ci");
    const RunResult summary = run_marbleton(ci, repo.run_options());
    EXPECT_EQ(summary.status, 1) << summary.out << summary.err;
    EXPECT_EQ(summary.out.rfind("PR status: FAIL\n", 0), 0u) << summary.out << summary.err;

    std::vector<std::string> compact = gate;
    compact.insert(compact.end(), {"--format", "compact"});
    const RunResult listed = run_marbleton(compact, repo.run_options());
    EXPECT_EQ(listed.status, 1) << listed.err;
    const auto found = compact_findings(listed.out);
    for (const Expected& expected : row.findings) {
      bool reported = false;
      for (const auto& [path, line, rule] : found) {
        reported = reported || (path == expected.path && rule == expected.rule &&
                                (expected.line == kAnyLine || line == expected.line));
      }
      EXPECT_TRUE(reported) << expected.rule << " at " << expected.path << ":"
                            << (expected.line == kAnyLine ? std::string("any line")
                                                          : std::to_string(expected.line))
                            << " is not among the findings:\n"
                            << listed.out << listed.err;
    }
  }
}

}  // namespace
}  // namespace marbleton::testing
