#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

// A pull request that adds a migration indexing a table the base already has, as a Rails or
// Flyway project would: the index blocks writes to `users` while it builds.
class PrReviewMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("db/migrate/001_users.sql",
               "CREATE TABLE users (id bigint PRIMARY KEY, email text);\n");
    repo.commit("base");
    repo.git({"tag", "base"});
    repo.write("db/migrate/002_index_email.sql",
               "-- the login lookup\nCREATE INDEX idx ON users (email);\n");
    repo.commit("head");
  }

  RunResult review(const std::vector<std::string>& dialect,
                   const std::vector<std::string>& extra) const {
    std::vector<std::string> args = dialect;
    args.insert(args.end(), {"pr-review", "--base", "base"});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_marbleton(args, repo.run_options());
  }

  // The SARIF results of `rule`, as (line, column) pairs.
  static std::vector<std::pair<int, int>> sarif_places(const std::string& sarif,
                                                       const std::string& rule) {
    std::vector<std::pair<int, int>> places;
    const auto log = nlohmann::json::parse(sarif);
    for (const auto& result : log["runs"][0]["results"]) {
      if (result["ruleId"] == rule) {
        const auto& location = result["locations"][0]["physicalLocation"];
        EXPECT_EQ(location["artifactLocation"]["uri"], "db/migrate/002_index_email.sql");
        places.emplace_back(location["region"]["startLine"].get<int>(),
                            location["region"]["startColumn"].get<int>());
        EXPECT_EQ(result["level"], "error");
      }
    }
    return places;
  }

  GitRepo repo;
};

const std::vector<std::string> kPostgres = {"--dialect", "postgres"};

TEST_F(PrReviewMigration, PostgresFlagsTheBlockingIndexAsANewHighFinding) {
  const RunResult ci = review(kPostgres, {"--ci"});
  EXPECT_EQ(ci.err, "");
  EXPECT_EQ(ci.status, 1);
  EXPECT_NE(ci.out.find("PR status: FAIL\n"), std::string::npos) << ci.out;
  EXPECT_NE(ci.out.find("New HIGH-risk queries: 1\n"), std::string::npos) << ci.out;

  const RunResult markdown = review(kPostgres, {"--markdown"});
  EXPECT_EQ(markdown.status, 1);
  EXPECT_NE(markdown.out.find("### `db/migrate/002_index_email.sql`\n\n"
                              "- **Risk:** UNKNOWN -> HIGH (`regressed`)\n"),
            std::string::npos)
      << markdown.out;
  EXPECT_NE(markdown.out.find("PG_INDEX_WITHOUT_CONCURRENTLY, PG_MISSING_LOCK_TIMEOUT\n"),
            std::string::npos)
      << markdown.out;

  // The statement's first token, after the comment line; the same under the precise analysis.
  for (const std::vector<std::string>& analysis :
       {std::vector<std::string>{}, std::vector<std::string>{"--analysis", "precise"}}) {
    std::vector<std::string> flags = kPostgres;
    flags.insert(flags.end(), analysis.begin(), analysis.end());
    const RunResult sarif = review(flags, {"--format", "sarif"});
    EXPECT_EQ(sarif.status, 1);
    EXPECT_EQ(sarif_places(sarif.out, "PG_INDEX_WITHOUT_CONCURRENTLY"),
              (std::vector<std::pair<int, int>>{{2, 1}}));
  }

  const RunResult github = review(kPostgres, {"--format", "github"});
  EXPECT_NE(github.out.find("::error file=db/migrate/002_index_email.sql,line=2,col=1,"
                            "title=PG_INDEX_WITHOUT_CONCURRENTLY::CREATE INDEX without "
                            "CONCURRENTLY — "),
            std::string::npos)
      << github.out;
}

// The configuration's dialect does the same as the flag.
TEST_F(PrReviewMigration, TheConfigurationsDialectTurnsTheRulesOn) {
  std::ofstream(repo.root() / "marbleton.toml") << "dialect = \"postgres\"\n";
  const RunResult sarif = review({}, {"--format", "sarif"});
  EXPECT_EQ(sarif.err, "");
  EXPECT_EQ(sarif.status, 1);
  EXPECT_EQ(sarif_places(sarif.out, "PG_INDEX_WITHOUT_CONCURRENTLY"),
            (std::vector<std::pair<int, int>>{{2, 1}}));
}

// Without the dialect the migration reads as any other SQL: no migration rule fires and the
// gate passes, in every form of the report.
TEST_F(PrReviewMigration, OtherDialectsFlagNothingNew) {
  for (const std::vector<std::string>& dialect :
       {std::vector<std::string>{}, std::vector<std::string>{"--dialect", "athena"},
        std::vector<std::string>{"--analysis", "precise"}}) {
    const RunResult ci = review(dialect, {"--ci"});
    EXPECT_EQ(ci.status, 0) << ci.out;
    EXPECT_NE(ci.out.find("PR status: PASS\n"), std::string::npos) << ci.out;
    EXPECT_NE(ci.out.find("New HIGH-risk queries: 0\n"), std::string::npos) << ci.out;
    for (const char* format : {"sarif", "github"}) {
      const RunResult out = review(dialect, {"--format", format});
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.out.find("PG_"), std::string::npos) << out.out;
    }
    const RunResult markdown = review(dialect, {"--markdown"});
    EXPECT_EQ(markdown.out.find("PG_"), std::string::npos) << markdown.out;
  }
}

}  // namespace
}  // namespace marbleton::testing
