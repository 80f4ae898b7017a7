// Migrations that psql runs, reviewed under --dialect postgres as a CI job reviews them: the
// built binary on files and in a real git repository. Each file hides an index build under a
// write-blocking lock, or a delete of every row, from a reading that is not psql's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

using namespace std::string_literals;

const std::string kHidden = "CREATE INDEX idx ON users (email);\nDELETE FROM users;\n";

struct Reproducer {
  std::string name;
  std::string sql;
};

// One reproducer of each way a statement hid from the review.
std::vector<Reproducer> reproducers() {
  return {
      {"dollar tag of non-ASCII letters",
       "SELECT $\xC3\xA9$'$\xC3\xA9$;\n" + kHidden + "SELECT $\xC3\xA9$'$\xC3\xA9$;\n"},
      {"backslash before a quote", "SELECT 'C:\\'AS dir;\n" + kHidden + "SELECT ''AS z;\n"},
      {"template comment in a dollar quote",
       "SELECT $\xC3\xA9$ {# $\xC3\xA9$;\n" + kHidden + "SELECT $\xC3\xA9$ #} $\xC3\xA9$;\n"},
      {"block comment opened by \\echo", "\\echo /*\n" + kHidden + "\\echo */\n"},
      {"\\g ends a statement", "SELECT 1 \\g\n" + kHidden},
      {"meta-command inside a statement",
       "CREATE \\echo building\nINDEX idx ON users (email);\nDELETE FROM users;\n"},
      {"carriage return ends a comment",
       "-- add the email index\rCREATE INDEX idx ON users "
       "(email);\rDELETE FROM users;\n"},
      {"standard_conforming_strings off",
       "SET standard_conforming_strings = off;\nSELECT 'a\\' , ';\n" + kHidden +
           "SELECT 1; -- '\n"},
  };
}

TEST(PsqlReadingE2e, CheckFindsWhatPsqlRuns) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  for (const Reproducer& r : reproducers()) {
    SCOPED_TRACE(r.name);
    dir.write("f.sql", r.sql);
    const RunResult result = run_marbleton(
        {"check", "--dialect", "postgres", "--analysis", "precise", "--fail-on", "high", "f.sql"},
        options);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("  - [HIGH] PG_INDEX_WITHOUT_CONCURRENTLY: CREATE INDEX without "
                              "CONCURRENTLY\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  - [HIGH] UNBOUNDED_DELETE_UPDATE: UPDATE or DELETE without "
                              "WHERE\n"),
              std::string::npos)
        << result.out;
  }
  // The whole report of one of them: the readings' disagreement is a finding of its own.
  dir.write("f.sql", reproducers()[1].sql);
  const RunResult result =
      run_marbleton({"check", "--dialect", "postgres", "--analysis", "precise", "f.sql"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "\nScanned 1 SQL file(s)\n\nf.sql\n  Estimated Cost Impact: high\n"
            "  - [MEDIUM] MISSING_WHERE: No WHERE clause\n"
            "  - [HIGH] UNBOUNDED_DELETE_UPDATE: UPDATE or DELETE without WHERE\n"
            "  - [HIGH] PG_INDEX_WITHOUT_CONCURRENTLY: CREATE INDEX without CONCURRENTLY\n"
            "  - [HIGH] PG_AMBIGUOUS_BOUNDARY: Statement boundary read differently by PostgreSQL\n"
            "  - [MEDIUM] PG_MISSING_LOCK_TIMEOUT: No lock_timeout before a locking statement\n");
  // Without the postgres dialect the file reads as before.
  const RunResult generic =
      run_marbleton({"check", "--dialect", "generic", "--analysis", "precise", "f.sql"}, options);
  EXPECT_EQ(generic.out.find("PG_"), std::string::npos) << generic.out;
}

// The tables of a file psql runs are those of the statements the server runs; without the
// postgres dialect the file reads as before.
TEST(PsqlReadingE2e, TablesListWhatTheServerRuns) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  for (const std::size_t i : {0u, 1u}) {
    SCOPED_TRACE(reproducers()[i].name);
    dir.write("f.sql", reproducers()[i].sql);
    const RunResult result = run_marbleton(
        {"tables", "f.sql", "--dialect", "postgres", "--analysis", "precise"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Tables used:\n- users\n");
    const RunResult generic = run_marbleton(
        {"tables", "f.sql", "--dialect", "generic", "--analysis", "precise"}, options);
    EXPECT_EQ(generic.status, 0);
    EXPECT_EQ(generic.out, "Tables used:\n");
  }
}

TEST(PsqlReadingE2e, SimulateRefusesWhatTheServerReadsAsSeveralStatements) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  dir.write("f.sql", reproducers()[0].sql);
  const RunResult result = run_marbleton({"simulate", "f.sql"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: cannot preview SQL that holds 4 statements as PostgreSQL and psql read it; a "
            "preview is one query (the second starts at line 2, column 1)\n");
}

TEST(PsqlReadingE2e, MetaCommandsAndNulBytes) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  dir.write("docs/notes.txt", kHidden);
  struct Case {
    std::string sql;
    std::string finding;  // a line the report holds
  };
  const Case cases[] = {
      // Reviewed in place: the included file's statements are found at the include.
      {"SELECT 1 WHERE true;\n\\ir ../docs/notes.txt\n",
       "  - [HIGH] PG_INDEX_WITHOUT_CONCURRENTLY: CREATE INDEX without CONCURRENTLY\n"},
      {"\\i docs/notes.txt\n",
       "  - [HIGH] UNBOUNDED_DELETE_UPDATE: UPDATE or DELETE without WHERE\n"},
      {"\\ir missing.sql\n", "  - [HIGH] PSQL_INCLUDE: psql runs a file that was not reviewed\n"},
      {"\\i /etc/hostname\n", "  - [HIGH] PSQL_INCLUDE: psql runs a file that was not reviewed\n"},
      {"\\ir ../../outside.sql\n",
       "  - [HIGH] PSQL_INCLUDE: psql runs a file that was not reviewed\n"},
      {"SELECT 1 WHERE true \\g |sh\n", "  - [HIGH] PSQL_SHELL: psql runs a shell command\n"},
      {"SELECT 'DROP TABLE users' \\gexec\n",
       "  - [HIGH] PSQL_UNREVIEWABLE: psql runs SQL that is built at run time\n"},
      {"SELECT 1 FROM t WHERE id = :id;\n",
       "  - [MEDIUM] PSQL_UNREVIEWABLE: psql runs SQL that is built at run time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    dir.write("db/m.sql", c.sql);
    const RunResult result = run_marbleton(
        {"check", "--dialect", "postgres", "--analysis", "precise", "db/m.sql"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(c.finding), std::string::npos) << result.out;
  }
  dir.write("db/m.sql", "SELECT 1;\0 DELETE FROM users;\n"s);
  const RunResult nul =
      run_marbleton({"--static-only", "--dialect", "postgres", "--file", "db/m.sql"}, options);
  EXPECT_EQ(nul.status, 1);
  EXPECT_EQ(nul.out, "");
  EXPECT_EQ(nul.err,
            "Error: db/m.sql holds a NUL byte at line 1, column 10; psql drops the rest of that "
            "line, so the file cannot be reviewed as psql runs it\n");
}

// The gate a repository runs on every pull request: each hidden statement fails it.
class PsqlReadingPrReview : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("db/001_users.sql", "CREATE TABLE users (id bigint PRIMARY KEY, email text);\n");
    repo.write("db/002_notes.sql", "SELECT 1 WHERE true;\n\\ir ../docs/notes.txt\n");
    repo.write("docs/notes.txt", "-- nothing yet\n");
    repo.commit("base");
    repo.git({"tag", "base"});
  }
  RunResult review() const {
    return run_marbleton({"--dialect", "postgres", "pr-review", "--base", "base", "--ci"},
                         repo.run_options());
  }
  GitRepo repo;
};

TEST_F(PsqlReadingPrReview, HiddenStatementsFailTheGate) {
  const std::vector<Reproducer> cases = reproducers();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    repo.write("db/1" + std::to_string(i) + "_hidden.sql", cases[i].sql);
    repo.commit("head " + std::to_string(i));
    const RunResult result = review();
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("PR status: FAIL\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("New HIGH-risk queries: " + std::to_string(i + 1) + "\n"),
              std::string::npos)
        << result.out;
  }
}

// The pull request changes only the file a migration includes; psql runs it with the migration.
TEST_F(PsqlReadingPrReview, AChangedIncludedFileIsReviewed) {
  repo.write("docs/notes.txt", "CREATE INDEX idx ON users (email);\n");
  repo.commit("head");
  const RunResult result = review();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "PR status: FAIL\nChanged SQL files: 1\nNew HIGH-risk queries: 1\n"
            "Partition filter regressions: 0\nORDER BY without LIMIT regressions: 0\n"
            "Join amplification regressions: 0\nFiles with higher estimated scan: 0\n");
  // Without the postgres dialect nothing changed that the review reads.
  const RunResult generic =
      run_marbleton({"pr-review", "--base", "base", "--ci"}, repo.run_options());
  EXPECT_EQ(generic.status, 0);
  EXPECT_NE(generic.out.find("Changed SQL files: 0\n"), std::string::npos) << generic.out;
}

TEST_F(PsqlReadingPrReview, ANulByteEndsTheReviewNamingTheFile) {
  repo.write("db/003.sql", "SELECT 1;\n\0DELETE FROM users;\n"s);
  repo.commit("head");
  const RunResult result = review();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: db/003.sql holds a NUL byte at line 2, column 1; psql drops the rest of that "
            "line, so the file cannot be reviewed as psql runs it\n");
}

}  // namespace
}  // namespace marbleton::testing
