#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "report/ci.h"
#include "support/support.h"

// The pull-request gate against a contributor who adds risky statements to a file the gate
// already knows as risky, or hides them behind an old baseline.
namespace marbleton::testing {
namespace {

const std::string kCiPass =
    "PR status: PASS\n"
    "Changed SQL files: 1\n"
    "New HIGH-risk queries: 0\n"
    "Partition filter regressions: 0\n"
    "ORDER BY without LIMIT regressions: 0\n"
    "Join amplification regressions: 0\n"
    "Files with higher estimated scan: 0\n";

const std::string kCiFail =
    "PR status: FAIL\n"
    "Changed SQL files: 1\n"
    "New HIGH-risk queries: 1\n"
    "Partition filter regressions: 0\n"
    "ORDER BY without LIMIT regressions: 0\n"
    "Join amplification regressions: 0\n"
    "Files with higher estimated scan: 0\n";

const std::vector<std::string> kPrecisePostgres = {"--dialect", "postgres", "--analysis",
                                                   "precise"};

RunResult pr_review(const GitRepo& repo, const std::vector<std::string>& extra,
                    const std::vector<std::string>& flags = kPrecisePostgres) {
  std::vector<std::string> args = flags;
  args.insert(args.end(), {"pr-review", "--base", "base"});
  args.insert(args.end(), extra.begin(), extra.end());
  return run_marbleton(args, repo.run_options());
}

// A file HIGH at base (a DELETE of every row) takes more HIGH statements: each new statement is
// judged on its own. Statements the base had, moved or reformatted, are not new.
TEST(PrReviewGate, NewHighStatementsInAFileThatWasHighAlreadyFailTheReview) {
  const std::string base = "DELETE FROM tmp_import;\n";
  struct Case {
    const char* name;
    std::string head;
    const std::string& ci;
  };
  const std::vector<Case> cases = {
      {"appended", base + "DELETE FROM users; TRUNCATE accounts; DROP TABLE orders;\n", kCiFail},
      {"reformatted", "-- clean up the import\ndelete   from TMP_IMPORT;\n", kCiPass},
      {"moved", "SELECT 1;\n" + base, kCiPass},
      {"repeated", base + base, kCiFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.write("migrations/001_cleanup.sql", base);
    repo.commit("base");
    repo.git({"tag", "base"});
    repo.write("migrations/001_cleanup.sql", c.head);
    repo.commit("head");
    const RunResult ci = pr_review(repo, {"--ci"});
    EXPECT_EQ(ci.err, "");
    EXPECT_EQ(ci.out, c.ci);
    EXPECT_EQ(ci.status, &c.ci == &kCiFail ? 1 : 0);
  }
}

// Every statement the pull request adds is annotated, also for rules the file broke before.
TEST(PrReviewGate, EveryNewLocationIsAnnotated) {
  GitRepo repo;
  repo.write("migrations/001_cleanup.sql", "DELETE FROM tmp_import;\n");
  repo.commit("base");
  repo.git({"tag", "base"});
  repo.write("migrations/001_cleanup.sql",
             "DELETE FROM tmp_import;\nDELETE FROM users; TRUNCATE accounts; DROP TABLE orders;\n");
  repo.commit("head");

  const RunResult github = pr_review(repo, {"--format", "github"});
  EXPECT_EQ(github.err, "");
  EXPECT_EQ(github.status, 1);
  const std::string drop =
      "title=PG_DROP_TABLE::DROP TABLE or TRUNCATE — The table's data is lost and every client "
      "that still reads or writes it fails; both statements take an ACCESS EXCLUSIVE lock, and "
      "TRUNCATE cannot be undone once committed\n";
  const std::string lock =
      "title=PG_MISSING_LOCK_TIMEOUT::No lock_timeout before a locking statement — A statement "
      "that needs an ACCESS EXCLUSIVE or SHARE lock waits behind every transaction running on "
      "the table, and while it waits every new query on the table queues behind it: even an "
      "instant ALTER can stall all traffic for as long as the longest running query\n";
  EXPECT_EQ(github.out,
            "::error file=migrations/001_cleanup.sql,line=2,col=1,title=UNBOUNDED_DELETE_UPDATE::"
            "UPDATE or DELETE without WHERE — An UPDATE or DELETE without a WHERE clause changes "
            "every row of the table\n"
            "::error file=migrations/001_cleanup.sql,line=2,col=20," +
                drop + "::error file=migrations/001_cleanup.sql,line=2,col=39," + drop +
                "::warning file=migrations/001_cleanup.sql,line=2,col=1,title=MISSING_WHERE::No "
                "WHERE clause — Queries without selective predicates may scan entire tables\n"
                "::warning file=migrations/001_cleanup.sql,line=2,col=20," +
                lock +
                "::notice title=marbleton::5 finding(s): 3 HIGH, 2 MEDIUM, 0 LOW, 0 UNKNOWN\n");

  const RunResult sarif = pr_review(repo, {"--format", "sarif"});
  EXPECT_EQ(sarif.status, 1);
  const auto log = nlohmann::json::parse(sarif.out);
  std::vector<std::string> results;
  for (const auto& result : log["runs"][0]["results"]) {
    const auto& region = result["locations"][0]["physicalLocation"]["region"];
    results.push_back(result["ruleId"].get<std::string>() + "@" +
                      std::to_string(region["startLine"].get<int>()) + ":" +
                      std::to_string(region["startColumn"].get<int>()));
  }
  EXPECT_EQ(results, (std::vector<std::string>{"UNBOUNDED_DELETE_UPDATE@2:1", "PG_DROP_TABLE@2:20",
                                               "PG_DROP_TABLE@2:39", "MISSING_WHERE@2:1",
                                               "PG_MISSING_LOCK_TIMEOUT@2:20"}));
}

// A baseline of the first version recorded a finding by the statement of its first location.
// The legacy fingerprint hashes that statement's text, the path and the rule.
std::string legacy_baseline(const std::string& path, const std::string& sql,
                            const std::vector<std::string>& rules) {
  std::vector<report::Finding> findings;
  for (const std::string& rule : rules) {
    report::Finding finding;
    finding.rule_id = rule;
    finding.position = {1, 1};
    findings.push_back(finding);
  }
  std::string out = "{\"version\": 1, \"findings\": [";
  bool first = true;
  for (const report::LocatedFinding& located : report::locate_findings(
           path, sql, findings, [](report::Position) -> std::uint64_t { return 0; })) {
    out += std::string(first ? "" : ", ") + "{\"path\": \"" + path + "\", \"rule_id\": \"" +
           located.finding.rule_id + "\", \"fingerprint\": \"" + located.legacy_fingerprint + "\"}";
    first = false;
  }
  return out + "]}\n";
}

// A version 1 entry holds the statement it was written for, not one appended after it.
TEST(PrReviewGate, AVersionOneBaselineHoldsOnlyTheStatementItRecorded) {
  GitRepo repo;
  const std::string base = "DELETE FROM tmp_import;\n";
  repo.write("cleanup.sql", base);
  std::ofstream(repo.outside() / "v1.json")
      << legacy_baseline("cleanup.sql", base, {"MISSING_WHERE", "UNBOUNDED_DELETE_UPDATE"});
  const std::string baseline = (repo.outside() / "v1.json").string();
  repo.commit("base");
  repo.git({"tag", "base"});

  const std::vector<std::string> precise = {"--analysis", "precise"};
  // The recorded statement alone: held, at base and in a check of the file.
  const RunResult held =
      run_marbleton({"check", "cleanup.sql", "--analysis", "precise", "--baseline", baseline,
                     "--fail-on", "high", "--format", "compact"},
                    repo.run_options());
  EXPECT_EQ(held.err, "");
  EXPECT_EQ(held.out, "");
  EXPECT_EQ(held.status, 0);

  repo.write("cleanup.sql", base + "DELETE FROM users;\n");
  repo.commit("head");
  const RunResult check =
      run_marbleton({"check", "cleanup.sql", "--analysis", "precise", "--baseline", baseline,
                     "--fail-on", "high", "--format", "compact"},
                    repo.run_options());
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.out,
            "cleanup.sql:2:1: MEDIUM MISSING_WHERE No WHERE clause\n"
            "cleanup.sql:2:1: HIGH UNBOUNDED_DELETE_UPDATE UPDATE or DELETE without WHERE\n");
  EXPECT_EQ(check.status, 1);

  const RunResult ci = pr_review(repo, {"--ci", "--baseline", baseline}, precise);
  EXPECT_EQ(ci.err, "");
  EXPECT_EQ(ci.out, kCiFail);
  EXPECT_EQ(ci.status, 1);
}

// --dir is a directory from the working directory, as the shell reads it: "..", "sub/.." and a
// mistyped name mean what they say, and a directory no revision has is an error, not a pass.
TEST(PrReviewGate, TheDirectoryIsTakenFromTheWorkingDirectory) {
  GitRepo repo;
  repo.write("sql/report.sql", "select id from t where id = 1\n");
  repo.write("sql/sub/keep.sql", "select id from k where id = 1\n");
  repo.write("old/gone.sql", "select id from g where id = 1\n");
  repo.commit("base");
  repo.git({"tag", "base"});
  repo.write("sql/report.sql", "select * from t\n");
  repo.remove("old/gone.sql");
  repo.commit("head");

  const std::string top = repo.root().string();
  const std::string fail_one =
      "PR status: FAIL\n"
      "Changed SQL files: 1\n"
      "New HIGH-risk queries: 1\n"
      "Partition filter regressions: 0\n"
      "ORDER BY without LIMIT regressions: 0\n"
      "Join amplification regressions: 0\n"
      "Files with higher estimated scan: 0\n";
  const std::string pass_none =
      "PR status: PASS\n"
      "Changed SQL files: 0\n"
      "New HIGH-risk queries: 0\n"
      "Partition filter regressions: 0\n"
      "ORDER BY without LIMIT regressions: 0\n"
      "Join amplification regressions: 0\n"
      "Files with higher estimated scan: 0\n";
  struct Case {
    const char* cwd;
    const char* dir;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"sql/sub", "..", 1, fail_one, ""},
      {"sql", "..", 1, fail_one, ""},
      {"", "sql/sub/..", 1, fail_one, ""},
      {"sql", "sub/..", 1, fail_one, ""},
      {"", "sql/sub", 0, pass_none, "No changed SQL files under sql/sub\n"},
      // Removed by the pull request: still the base's directory, with nothing left to review.
      {"", "old", 0, pass_none, "No changed SQL files under old\n"},
      {"", "migratons", 1, "", "Error: --dir migratons names no directory at base or HEAD\n"},
      {"sql", "report.sql/..", 1, fail_one, ""},
      {"sql", "../..", 1, "", "Error: --dir ../.. lies outside the repository " + top + "\n"},
      {"", "..", 1, "", "Error: --dir .. lies outside the repository " + top + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + " " + c.dir);
    const RunResult result = run_marbleton({"pr-review", "--base", "base", "--ci", "--dir", c.dir},
                                           repo.run_options(repo.root() / c.cwd));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
}

// A migration committed as a symbolic link: psql runs the file it leads to, so the review reads
// that file, within the revision's tree in pr-review and on disk with --dir.
class LinkedMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("migrations/001_users.sql", "CREATE TABLE users (id bigint, email text);\n");
    repo.write("docs/notes.txt", "CREATE INDEX idx ON users (email);\n");
    repo.commit("base");
    repo.git({"tag", "base"});
    std::ofstream(repo.outside() / "outside.sql") << "SELECT 1;\n";
  }

  void link(const std::string& target, const std::string& name = "migrations/002_idx.sql") {
    std::filesystem::remove(repo.root() / name);
    std::filesystem::create_symlink(target, repo.root() / name);
    repo.commit("link " + target);
  }

  RunResult review(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"--dialect", "postgres", "--analysis", "precise"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_marbleton(args, repo.run_options());
  }

  GitRepo repo;
};

const std::string kIndexCompact =
    "migrations/002_idx.sql:1:1: HIGH PG_INDEX_WITHOUT_CONCURRENTLY CREATE INDEX without "
    "CONCURRENTLY\n"
    "migrations/002_idx.sql:1:1: MEDIUM PG_MISSING_LOCK_TIMEOUT No lock_timeout before a locking "
    "statement\n";

TEST_F(LinkedMigration, ALinkToAFileInTheRepositoryIsReviewedAsThatFile) {
  ASSERT_EQ(repo.git({"ls-files", "-s", "migrations"}).find("120000"), std::string::npos);
  link("../docs/notes.txt");
  ASSERT_EQ(repo.git({"ls-files", "-s", "migrations/002_idx.sql"}).substr(0, 6), "120000");
  const std::string notice =
      "migrations/002_idx.sql is a symbolic link to docs/notes.txt: reviewed as that file\n";

  const RunResult ci = review({"pr-review", "--base", "base", "--ci"});
  EXPECT_EQ(ci.err, notice);
  EXPECT_EQ(ci.out, kCiFail);
  EXPECT_EQ(ci.status, 1);
  const RunResult compact =
      review({"pr-review", "--base", "base", "--format", "compact", "--dir", "migrations"});
  EXPECT_EQ(compact.err, notice);
  EXPECT_EQ(compact.out, kIndexCompact);
  EXPECT_EQ(compact.status, 1);

  // The walk of --dir reads through the link too.
  const RunResult walk =
      review({"--dir", "migrations", "--fail-on", "high", "--format", "compact"});
  EXPECT_EQ(walk.err, "");
  EXPECT_EQ(walk.out, kIndexCompact);
  EXPECT_EQ(walk.status, 1);
}

// A link the pull request leaves as it was still runs the file it leads to: when that file
// changes, whatever its name, the link is reviewed.
TEST_F(LinkedMigration, ALinkIsReviewedWhenTheFileItLeadsToChanges) {
  repo.write("docs/notes.txt", "SELECT 1;\n");
  link("../docs/notes.txt");
  repo.git({"tag", "-f", "base"});
  repo.write("docs/notes.txt", "CREATE INDEX idx ON users (email);\n");
  repo.commit("change the linked file only");

  const RunResult compact = review({"pr-review", "--base", "base", "--format", "compact"});
  EXPECT_EQ(compact.err,
            "migrations/002_idx.sql is a symbolic link to docs/notes.txt: reviewed as that file\n");
  EXPECT_EQ(compact.out, kIndexCompact);
  EXPECT_EQ(compact.status, 1);
}

// A link named like SQL that leads out of the repository, to nothing, round in a loop or to a
// directory cannot be reviewed: the run ends with an error naming it, in both reviews.
TEST_F(LinkedMigration, ALinkThatCannotBeReviewedIsAnError) {
  struct Case {
    std::string target;
    std::string pr_review;
    std::string walk;
  };
  const std::string outside = (repo.outside() / "outside.sql").string();
  const std::vector<Case> cases = {
      {"../../outside/outside.sql", "points outside the repository, to ../../outside/outside.sql",
       "symbolic link to ../../outside/outside.sql points outside the repository"},
      {outside, "points outside the repository, to " + outside,
       "symbolic link to " + outside + " points outside the repository"},
      {"missing.sql", "points to migrations/missing.sql, which does not exist at HEAD",
       "symbolic link to missing.sql points to nothing"},
      {"002_idx.sql", "does not resolve: too many levels of symbolic links",
       "symbolic link to 002_idx.sql does not resolve: too many levels of symbolic links"},
      {"../docs", "points to docs, which is not a regular file",
       "symbolic link to ../docs is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    link(c.target);
    const RunResult pr = review({"pr-review", "--base", "base", "--ci"});
    EXPECT_EQ(pr.out, "");
    EXPECT_EQ(pr.err, "Error: symbolic link migrations/002_idx.sql " + c.pr_review + "\n");
    EXPECT_EQ(pr.status, 1);
    const RunResult walk = review({"--dir", "migrations", "--format", "compact"});
    EXPECT_EQ(walk.out, "");
    EXPECT_EQ(walk.err, "Error: migrations/002_idx.sql: " + c.walk + "\n");
    EXPECT_EQ(walk.status, 1);
  }
}

// A linked directory does not take the walk out of the repository: one inside --dir is not
// walked, and --dir itself named as a link to elsewhere is an error.
TEST_F(LinkedMigration, ALinkedDirectoryDoesNotTakeTheWalkOutOfTheRepository) {
  std::filesystem::create_directory_symlink(repo.outside(), repo.root() / "migrations" / "more");
  std::filesystem::create_directory_symlink(repo.outside(), repo.root() / "linked");
  repo.commit("directory links");
  const RunResult inside = review({"--dir", "migrations", "--format", "compact"});
  EXPECT_EQ(inside.err, "");
  EXPECT_EQ(inside.out, "");
  EXPECT_EQ(inside.status, 0);
  const RunResult named = review({"--dir", "linked", "--format", "compact"});
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, "Error: linked: symbolic link to " + repo.outside().string() +
                           " leads outside the repository\n");
  EXPECT_EQ(named.status, 1);
}

}  // namespace
}  // namespace marbleton::testing
