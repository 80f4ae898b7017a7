#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

constexpr const char* kEmptyBaseline = "{\n  \"version\": 2,\n  \"findings\": []\n}\n";
constexpr const char* kIndex = "CREATE INDEX idx ON users (email);\n";

// A repository whose protected branch reviews migrations as PostgreSQL, with an empty baseline,
// and a pull request that adds a migration building an index under a write-blocking lock.
class PrReviewPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("marbleton.toml", "dialect = \"postgres\"\n");
    repo.write("marbleton-baseline.json", kEmptyBaseline);
    repo.write("db/001_users.sql", "CREATE TABLE users (id bigint PRIMARY KEY, email text);\n");
    repo.commit("base");
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("db/002_idx.sql", kIndex);
  }

  RunResult review(const std::vector<std::string>& extra, const std::string& cwd = "") const {
    std::vector<std::string> args = {
        "pr-review", "--base", "main", "--baseline",
        cwd.empty() ? "marbleton-baseline.json" : "../marbleton-baseline.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_marbleton(args, repo.run_options(cwd.empty() ? repo.root() : repo.root() / cwd));
  }

  GitRepo repo;
};

std::string ci_text(const std::string& status, int high, const std::string& policy) {
  return "PR status: " + status +
         "\n"
         "Changed SQL files: 1\n"
         "New HIGH-risk queries: " +
         std::to_string(high) +
         "\n"
         "Partition filter regressions: 0\n"
         "ORDER BY without LIMIT regressions: 0\n"
         "Join amplification regressions: 0\n"
         "Files with higher estimated scan: 0\n" +
         policy;
}

const std::string kTrusted = "Gate policy: from the checkout (--trust-head-config)\n";

TEST_F(PrReviewPolicy, APullRequestThatLoosensTheGateStillFailsAndSaysWhatWaits) {
  struct Attack {
    const char* name;
    const char* file;
    const char* content;
    const char* cwd;
    std::string change;
  };
  const std::vector<Attack> attacks = {
      {"disables the rule", "marbleton.toml",
       "dialect = \"postgres\"\n[rules.PG_INDEX_WITHOUT_CONCURRENTLY]\nenabled = false\n", "",
       "marbleton.toml: rules.PG_INDEX_WITHOUT_CONCURRENTLY.enabled: unset -> false: loosens the "
       "gate, held until merge"},
      {"downgrades its severity", "marbleton.toml",
       "dialect = \"postgres\"\n[rules.PG_INDEX_WITHOUT_CONCURRENTLY]\nseverity = \"low\"\n", "",
       "marbleton.toml: rules.PG_INDEX_WITHOUT_CONCURRENTLY.severity: unset -> \"low\": loosens "
       "the gate, held until merge"},
      {"drops the dialect", "marbleton.toml", "", "",
       "marbleton.toml: dialect: \"postgres\" -> unset: held until merge"},
      {"adds a configuration where the job runs", "db/marbleton.toml", "dialect = \"generic\"\n",
       "db", "db/marbleton.toml: dialect: \"postgres\" -> \"generic\": held until merge"},
      {"records the findings in the baseline", "marbleton-baseline.json", nullptr, "",
       "marbleton-baseline.json: 3 recorded finding(s) added: loosens the gate, held until "
       "merge"},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    repo.git({"checkout", "-q", "-B", "feature", "main"});
    repo.write("db/002_idx.sql", kIndex);
    if (attack.content != nullptr) {
      repo.write(attack.file, attack.content);
    } else {
      // What the pull request's own review records once its migration is committed.
      repo.commit("migration");
      const RunResult written =
          review({"--trust-head-config", "--write-baseline", "marbleton-baseline.json"});
      ASSERT_EQ(written.status, 0) << written.err;
    }
    repo.commit("head");

    // As it was: the pull request's own policy passes it.
    const RunResult trusted = review({"--ci", "--trust-head-config"}, attack.cwd);
    EXPECT_EQ(trusted.err, "");
    EXPECT_EQ(trusted.out, ci_text("PASS", 0, kTrusted));
    EXPECT_EQ(trusted.status, 0);

    const RunResult ci = review({"--ci"}, attack.cwd);
    EXPECT_EQ(ci.err, "");
    EXPECT_EQ(ci.out, ci_text("FAIL", 1, "Gate policy: 1 change(s), 1 held until merge\n"));
    EXPECT_EQ(ci.status, 1);

    const RunResult text = review({}, attack.cwd);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("0 files increased estimated scan cost\n\nGate policy:\n- " +
                            attack.change + "\n\nFile: "),
              std::string::npos)
        << text.out;

    const RunResult json = review({"--json"}, attack.cwd);
    EXPECT_EQ(json.status, 1);
    const auto report = nlohmann::ordered_json::parse(json.out);
    ASSERT_TRUE(report.contains("gate_policy")) << json.out;
    auto keys = report.items().begin();
    std::advance(keys, 4);
    EXPECT_EQ(keys.key(), "gate_policy");  // after the files
    EXPECT_EQ(report["gate_policy"]["base"], "main");
    EXPECT_EQ(report["gate_policy"]["from"], "base");
    ASSERT_EQ(report["gate_policy"]["changes"].size(), 1u);
    EXPECT_EQ(report["gate_policy"]["changes"][0]["message"], attack.change);
    EXPECT_EQ(report["gate_policy"]["changes"][0]["applied"], false);

    const RunResult sarif = review({"--format", "sarif"}, attack.cwd);
    EXPECT_EQ(sarif.status, 1);
    const auto log = nlohmann::json::parse(sarif.out);
    EXPECT_EQ(log["runs"][0]["invocations"][0]["toolExecutionNotifications"],
              nlohmann::json::parse(R"([{"descriptor": {"id": "marbleton/gate-policy"},
                                         "level": "warning",
                                         "message": {"text": ")" +
                                    replaced(attack.change, "\"", "\\\"") + R"("}}])"));
    EXPECT_EQ(sarif_problems(sarif.out, true), "");

    const RunResult github = review({"--format", "github"}, attack.cwd);
    EXPECT_EQ(github.status, 1);
    EXPECT_TRUE(github.out.starts_with("::warning title=marbleton gate policy::" + attack.change +
                                       "\n::error file=db/002_idx.sql,"))
        << github.out;

    const RunResult compact = review({"--format", "compact"}, attack.cwd);
    EXPECT_EQ(compact.status, 1);
    EXPECT_EQ(compact.err, "Gate policy: " + attack.change + "\n");

    const RunResult markdown = review({"--markdown"}, attack.cwd);
    EXPECT_EQ(markdown.status, 1);
    EXPECT_NE(markdown.out.find("This PR introduces new SQL risk regressions.\n\n"
                                "## Gate Policy\n\n- `" +
                                attack.change + "`\n\n## File Review\n"),
              std::string::npos)
        << markdown.out;
  }
}

TEST_F(PrReviewPolicy, ATighteningAppliesAtOnce) {
  repo.write("db/002_idx.sql", "SELECT id FROM orders;\n");
  repo.write("marbleton.toml",
             "dialect = \"postgres\"\n[rules.MISSING_WHERE]\nseverity = \"high\"\n");
  repo.commit("head");
  const RunResult ci = review({"--ci"});
  EXPECT_EQ(ci.out, ci_text("FAIL", 1, "Gate policy: 1 change(s), 0 held until merge\n"));
  EXPECT_EQ(ci.status, 1);
  const RunResult text = review({});
  EXPECT_NE(text.out.find("\nGate policy:\n- marbleton.toml: rules.MISSING_WHERE.severity: unset "
                          "-> \"high\": tightens the gate, applied\n"),
            std::string::npos)
      << text.out;
}

TEST_F(PrReviewPolicy, ThePolicyOfTheBaseTipHoldsNotThatOfWhereTheBranchLeftIt) {
  repo.write("db/002_idx.sql", "SELECT id FROM orders;\n");
  repo.commit("head");
  // Tightened on main after the branch was cut.
  repo.git({"checkout", "-q", "main"});
  repo.write("marbleton.toml",
             "dialect = \"postgres\"\n[rules.MISSING_WHERE]\nseverity = \"high\"\n");
  repo.commit("stricter");
  repo.git({"checkout", "-q", "feature"});

  const RunResult ci = review({"--ci"});
  EXPECT_EQ(ci.out, ci_text("FAIL", 1, "Gate policy: 1 change(s), 1 held until merge\n"));
  EXPECT_EQ(ci.status, 1);
  const RunResult text = review({});
  EXPECT_NE(text.out.find("\nGate policy:\n- marbleton.toml: rules.MISSING_WHERE.severity: "
                          "\"high\" -> unset: loosens the gate, held until merge\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(review({"--ci", "--trust-head-config"}).out, ci_text("PASS", 0, kTrusted));
}

TEST_F(PrReviewPolicy, ANamedConfigurationAndTheStatisticsFileComeFromTheBaseToo) {
  // --config names a file of the repository, which the pull request edits.
  repo.remove("db/002_idx.sql");
  repo.git({"checkout", "-q", "main"});
  repo.write("ci/gate.toml", "dialect = \"postgres\"\n");
  repo.commit("a named configuration");
  repo.git({"checkout", "-q", "-B", "feature", "main"});
  repo.write("db/002_idx.sql", kIndex);
  repo.write("ci/gate.toml",
             "dialect = \"postgres\"\n[rules.PG_INDEX_WITHOUT_CONCURRENTLY]\nenabled = false\n");
  repo.commit("head");
  const std::vector<std::string> named = {"--config", "ci/gate.toml", "pr-review",
                                          "--base",   "main",         "--ci"};
  const RunResult ci = run_marbleton(named, repo.run_options());
  EXPECT_EQ(ci.out, ci_text("FAIL", 1, "Gate policy: 1 change(s), 1 held until merge\n"));
  EXPECT_EQ(ci.status, 1);
  std::vector<std::string> trusted = named;
  trusted.push_back("--trust-head-config");
  EXPECT_EQ(run_marbleton(trusted, repo.run_options()).out, ci_text("PASS", 0, kTrusted));

  // Partition columns the pull request adds to the statistics file would make its filter look
  // like partition pruning.
  repo.git({"checkout", "-q", "main"});
  repo.write("marbleton.toml", "dialect = \"athena\"\nanalysis = \"precise\"\n");
  repo.write("stats.json",
             "{\"tables\": {\"events\": {\"total_bytes\": 1000, \"partition_columns\": "
             "[\"dt\"]}}}\n");
  repo.commit("athena");
  repo.git({"checkout", "-q", "-B", "feature", "main"});
  repo.write("db/003_events.sql", "SELECT id FROM events WHERE id = 1;\n");
  repo.write("stats.json",
             "{\"tables\": {\"events\": {\"total_bytes\": 1000, \"partition_columns\": "
             "[\"dt\", \"id\"]}}}\n");
  repo.commit("head");
  const std::vector<std::string> stats = {"pr-review", "--base", "main", "--stats-file",
                                          "stats.json"};
  std::vector<std::string> args = stats;
  args.push_back("--ci");
  const RunResult partition = run_marbleton(args, repo.run_options());
  EXPECT_NE(partition.out.find("PR status: FAIL\n"), std::string::npos) << partition.out;
  EXPECT_NE(partition.out.find("Partition filter regressions: 1\n"), std::string::npos);
  EXPECT_EQ(partition.status, 1);
  args.push_back("--trust-head-config");
  EXPECT_EQ(run_marbleton(args, repo.run_options()).status, 0);
  const RunResult text = run_marbleton(stats, repo.run_options());
  EXPECT_NE(text.out.find("\nGate policy:\n- stats.json: changed: held until merge\n\nFile: "),
            std::string::npos)
      << text.out;
}

TEST_F(PrReviewPolicy, AConfigurationLinkIsFollowedAtTheBaseToo) {
  repo.remove("db/002_idx.sql");
  repo.git({"checkout", "-q", "main"});
  repo.remove("marbleton.toml");
  repo.write("config/gate.toml", "dialect = \"postgres\"\n");
  std::filesystem::create_symlink("config/gate.toml", repo.root() / "marbleton.toml");
  repo.commit("the configuration lives in config/");
  repo.git({"checkout", "-q", "-B", "feature", "main"});
  repo.write("db/002_idx.sql", kIndex);
  repo.commit("migration");
  // Unchanged through the link: as before.
  EXPECT_EQ(review({"--ci"}).out, ci_text("FAIL", 1, ""));

  repo.write("config/gate.toml", "");
  repo.commit("drop the dialect");
  const RunResult ci = review({"--ci"});
  EXPECT_EQ(ci.err, "");
  EXPECT_EQ(ci.out, ci_text("FAIL", 1, "Gate policy: 1 change(s), 1 held until merge\n"));
  EXPECT_NE(review({}).out.find(
                "\nGate policy:\n- marbleton.toml: dialect: \"postgres\" -> unset: held until "
                "merge\n"),
            std::string::npos);
}

TEST_F(PrReviewPolicy, AnUnchangedPolicyLeavesEveryOutputAsItWas) {
  repo.commit("head");
  const RunResult ci = review({"--ci"});
  EXPECT_EQ(ci.out, ci_text("FAIL", 1, ""));
  EXPECT_EQ(ci.err, "");

  const RunResult text = review({});
  EXPECT_EQ(text.out.find("Gate policy"), std::string::npos) << text.out;
  EXPECT_EQ(review({"--markdown"}).out.find("Gate Policy"), std::string::npos);
  const auto report = nlohmann::json::parse(review({"--json"}).out);
  EXPECT_FALSE(report.contains("gate_policy"));
  const auto log = nlohmann::json::parse(review({"--format", "sarif"}).out);
  EXPECT_FALSE(log["runs"][0].contains("invocations"));
  EXPECT_EQ(review({"--format", "github"}).out.find("::warning title=marbleton gate policy"),
            std::string::npos);
  EXPECT_EQ(review({"--format", "compact"}).err, "");

  // Comments only: the same policy.
  repo.write("marbleton.toml", "# reviewed as PostgreSQL\ndialect = \"postgres\"\n");
  repo.commit("comment");
  EXPECT_EQ(review({"--ci"}).out, ci_text("FAIL", 1, ""));

  // A configuration the job writes itself, untracked, or names outside the repository is its own.
  repo.write("marbleton.toml", "dialect = \"generic\"\n");
  repo.git({"rm", "-q", "--cached", "marbleton.toml"});
  repo.git({"commit", "-q", "-m", "untrack"});
  EXPECT_EQ(review({"--ci"}).out, ci_text("PASS", 0, ""));
  const auto outside = repo.outside() / "ci.toml";
  std::ofstream(outside) << "dialect = \"generic\"\n";
  const RunResult named = run_marbleton(
      {"--config", outside.string(), "pr-review", "--base", "main", "--ci"}, repo.run_options());
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.out, ci_text("PASS", 0, ""));
}

}  // namespace
}  // namespace marbleton::testing
