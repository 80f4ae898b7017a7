// File names as a hostile contributor chooses them, through every command that reviews files:
// a name that is not valid UTF-8 is reviewed like any other and shown escaped, a file that
// cannot be read fails the run naming it, and CI output places files relative to the
// repository whatever the working directory or --dir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

// One invalid byte in the name of a risky migration.
const std::string kBad = "sql/bad\xFF.sql";
const std::string kBadShown = "sql/bad\\xff.sql";
const std::string kBadLossy = "sql/bad\xEF\xBF\xBD.sql";
const std::string kBadUri = "sql/bad%FF.sql";

// base: one quiet query; head adds the risky migration.
class FileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("sql/ok.sql", "select id from t where id = 1 limit 1\n");
    repo_.write("docs/README", "docs\n");
    repo_.commit("base");
    repo_.git({"tag", "base"});
    repo_.write(kBad, "DELETE FROM users;\n");
    repo_.commit("head");
  }
  // The precise analysis, which finds an unbounded DELETE high-risk.
  RunResult run(const std::vector<std::string>& args, const std::string& cwd = "") const {
    std::vector<std::string> argv = {"--analysis", "precise"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_marbleton(argv, repo_.run_options(cwd.empty() ? repo_.root() : repo_.root() / cwd));
  }
  // The artifact URIs of a SARIF log's results, in order.
  static std::vector<std::string> uris(const std::string& sarif) {
    std::vector<std::string> found;
    const auto log = nlohmann::json::parse(sarif);
    for (const auto& result : log["runs"][0]["results"]) {
      const auto& artifact = result["locations"][0]["physicalLocation"]["artifactLocation"];
      found.push_back(artifact["uri"].get<std::string>());
      EXPECT_EQ(artifact["uriBaseId"], "%SRCROOT%");
    }
    return found;
  }
  GitRepo repo_;
};

TEST_F(FileNames, AnInvalidUtf8NameIsReviewedByEveryCommand) {
  RunResult dir = run({"--dir", "sql", "--fail-on", "high"});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.err, "");
  EXPECT_EQ(dir.out, "\nScanned 2 SQL file(s)\n\n" + kBadShown +
                         "\n  Estimated Cost Impact: high\n"
                         "  - [MEDIUM] MISSING_WHERE: No WHERE clause\n"
                         "  - [HIGH] UNBOUNDED_DELETE_UPDATE: UPDATE or DELETE without WHERE\n"
                         "\nsql/ok.sql\n  Estimated Cost Impact: low\n");

  // JSON holds only UTF-8: the lossy name, and the escaped one next to it only where they differ.
  RunResult json = run({"--dir", "sql", "--json"});
  EXPECT_EQ(json.status, 0);
  const auto files = nlohmann::json::parse(json.out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["path"], kBadLossy);
  EXPECT_EQ(files[0]["path_escaped"], kBadShown);
  EXPECT_EQ(files[1]["path"], "sql/ok.sql");
  EXPECT_FALSE(files[1].contains("path_escaped"));

  RunResult sarif = run({"--dir", "sql", "--fail-on", "high", "--format", "sarif"});
  EXPECT_EQ(sarif.status, 1);
  EXPECT_EQ(uris(sarif.out), std::vector<std::string>(2, kBadUri));

  RunResult github = run({"--dir", "sql", "--format", "github"});
  EXPECT_EQ(github.out.rfind("::error file=" + kBadShown + ",line=1,col=1,", 0), 0u) << github.out;

  RunResult check = run({"check", "--fail-on", "high", kBad, "sql/ok.sql"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("\n" + kBadShown + "\n"), std::string::npos) << check.out;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"analyze", "sql"},
        std::vector<std::string>{"analyze", "sql", "--changed-only", "--changed-base", "base"}}) {
    RunResult analyze = run(args);  // git lists changed files with absolute paths
    EXPECT_EQ(analyze.status, 0);
    EXPECT_NE(analyze.out.find("1. 1 HIGH-risk files\n"), std::string::npos) << analyze.out;
    EXPECT_NE(analyze.out.find(kBadShown + "  HIGH  MISSING_WHERE, UNBOUNDED_DELETE_UPDATE\n"),
              std::string::npos)
        << analyze.out;
    std::vector<std::string> with_sarif = args;
    with_sarif.insert(with_sarif.end(), {"--format", "sarif"});
    EXPECT_EQ(uris(run(with_sarif).out), std::vector<std::string>(2, kBadUri));
  }
  RunResult analyze_json = run({"analyze", "sql", "--json"});
  const auto top = nlohmann::json::parse(analyze_json.out)["summary"]["top_files"][0];
  EXPECT_EQ(top["path"], kBadLossy);
  EXPECT_EQ(top["path_escaped"], kBadShown);

  RunResult pr = run({"pr-review", "--base", "base", "--ci"});
  EXPECT_EQ(pr.status, 1);
  EXPECT_EQ(pr.out.substr(0, pr.out.find("New HIGH")), "PR status: FAIL\nChanged SQL files: 1\n");
  RunResult pr_sarif = run({"pr-review", "--base", "base", "--format", "sarif"});
  EXPECT_EQ(pr_sarif.status, 1);
  EXPECT_EQ(uris(pr_sarif.out), std::vector<std::string>(2, kBadUri));
  RunResult pr_markdown = run({"pr-review", "--base", "base", "--markdown"});
  EXPECT_NE(pr_markdown.out.find("\n### `" + kBadShown + "`\n"), std::string::npos)
      << pr_markdown.out;
  RunResult pr_json = run({"pr-review", "--base", "base", "--json"});
  const auto reviewed = nlohmann::json::parse(pr_json.out)["files"][0];
  EXPECT_EQ(reviewed["path"], (repo_.root() / kBadLossy).string());
  EXPECT_EQ(reviewed["path_escaped"], (repo_.root() / kBadShown).string());

  // A baseline records the escaped name and matches it again on the next run.
  RunResult wrote = run({"--dir", "sql", "--write-baseline", "baseline.json"});
  EXPECT_EQ(wrote.status, 0);
  EXPECT_EQ(nlohmann::json::parse(read_file(repo_.root() / "baseline.json"))["findings"][0]["path"],
            kBadShown);
  RunResult adopted = run({"--dir", "sql", "--fail-on", "high", "--baseline", "baseline.json"});
  EXPECT_EQ(adopted.status, 0) << adopted.out;
}

TEST_F(FileNames, AFileThatCannotBeReadIsAnErrorNamingIt) {
  // A link to nowhere that git lists as changed, and a directory named like a query.
  std::filesystem::create_symlink("nowhere.sql", repo_.root() / "sql/gone\xFF.sql");
  std::filesystem::create_directories(repo_.root() / "sql/dir.sql");
  const std::string gone = repo_.root().string() + "/sql/gone\\xff.sql";

  RunResult changed = run({"analyze", "sql", "--changed-only"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "");
  EXPECT_EQ(changed.err.rfind("Error: " + gone + ": ", 0), 0u) << changed.err;

  RunResult check = run({"check", "--fail-on", "high", "sql/ok.sql", "sql/dir.sql"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err.rfind("Error: failed to read sql/dir.sql: ", 0), 0u) << check.err;

  if (::geteuid() != 0) {  // root reads any file
    repo_.write("sql/locked.sql", "select 1\n");
    std::filesystem::permissions(repo_.root() / "sql/locked.sql", std::filesystem::perms::none);
    RunResult locked = run({"--dir", "sql", "--fail-on", "high"});
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(locked.err, "Error: sql/locked.sql: Permission denied\n");
  }
}

TEST_F(FileNames, CiOutputIsRelativeToTheRepositoryTop) {
  const std::string absolute = (repo_.root() / "sql").string();
  for (const auto& [dir, cwd] : {std::pair<std::string, std::string>{"../sql", "docs"},
                                 std::pair<std::string, std::string>{absolute, "docs"},
                                 std::pair<std::string, std::string>{"./sql", ""}}) {
    SCOPED_TRACE(dir + " from " + cwd);
    RunResult sarif = run({"--dir", dir, "--format", "sarif"}, cwd);
    EXPECT_EQ(sarif.out.find("file://"), std::string::npos);
    EXPECT_EQ(uris(sarif.out), std::vector<std::string>(2, kBadUri));
    RunResult github = run({"--dir", dir, "--format", "github"}, cwd);
    EXPECT_EQ(github.out.rfind("::error file=" + kBadShown + ",", 0), 0u) << github.out;
    RunResult analyze = run({"analyze", dir, "--format", "sarif"}, cwd);
    EXPECT_EQ(uris(analyze.out), std::vector<std::string>(2, kBadUri));
    // One file reviewed with --file is placed the same way.
    RunResult file =
        run({"--static-only", "--file", dir + "/bad\xFF.sql", "--format", "sarif"}, cwd);
    EXPECT_EQ(file.out.find("file://"), std::string::npos);
    EXPECT_EQ(uris(file.out), std::vector<std::string>(2, kBadUri));
  }

  // Outside any repository: relative to the working directory.
  TempDir elsewhere;
  elsewhere.write("q/a.sql", "select * from t\n");
  RunOptions options = repo_.run_options(elsewhere.path());
  RunResult outside =
      run_marbleton({"--dir", (elsewhere.path() / "q").string(), "--format", "sarif"}, options);
  EXPECT_EQ(outside.err, "");
  const std::vector<std::string> placed = uris(outside.out);
  ASSERT_FALSE(placed.empty());
  for (const std::string& uri : placed) {
    EXPECT_EQ(uri, "q/a.sql");
  }

  // The pull-request comment shows no runner directory.
  RunResult markdown = run({"pr-review", "--base", "base", "--markdown"});
  EXPECT_EQ(markdown.out.find(repo_.root().string()), std::string::npos) << markdown.out;
  EXPECT_NE(markdown.out.find("\n### `" + kBadShown + "`\n"), std::string::npos) << markdown.out;
}

// A line feed in a name would make one compact line two, and U+202E (right-to-left override)
// would show the rest of a name reversed in a terminal or a pull-request comment: both are
// written escaped, like the other control characters, and JSON keeps the name as it is.
TEST(ControlCharactersInNames, AreEscapedInCompactMarkdownAndText) {
  const std::string feed = "sql/a\nb.sql";
  const std::string feed_shown = "sql/a\\x0ab.sql";
  const std::string flip = "sql/x\xE2\x80\xAEy.sql";
  const std::string flip_shown = "sql/x\\xe2\\x80\\xaey.sql";
  GitRepo repo;
  repo.write("sql/ok.sql", "select id from t where id = 1 limit 1\n");
  repo.commit("base");
  repo.git({"tag", "base"});
  repo.write(feed, "DELETE FROM users;\n");
  repo.write(flip, "SELECT * FROM t WHERE id = 1;\n");
  repo.commit("head");
  const auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"--analysis", "precise"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_marbleton(argv, repo.run_options());
  };

  const RunResult compact = run({"check", "--format", "compact", feed, flip});
  EXPECT_EQ(compact.status, 0);
  EXPECT_EQ(compact.err, "");
  EXPECT_EQ(compact.out, feed_shown + ":1:1: MEDIUM MISSING_WHERE No WHERE clause\n" + feed_shown +
                             ":1:1: HIGH UNBOUNDED_DELETE_UPDATE UPDATE or DELETE without WHERE\n" +
                             flip_shown + ":1:8: HIGH SELECT_STAR SELECT *\n");

  const RunResult text = run({"check", flip});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "\nScanned 1 SQL file(s)\n\n" + flip_shown +
                          "\n  Estimated Cost Impact: medium\n"
                          "  - [HIGH] SELECT_STAR: SELECT *\n");

  const RunResult json = run({"check", "--json", flip});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find(R"("path": "sql/x\u202ey.sql")"), std::string::npos) << json.out;
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["path"], flip);

  const RunResult markdown = run({"pr-review", "--base", "base", "--markdown"});
  EXPECT_EQ(markdown.status, 1);
  EXPECT_EQ(markdown.err, "");
  const std::size_t files = markdown.out.find("## File Review\n\n");
  ASSERT_NE(files, std::string::npos) << markdown.out;
  // FEED and FLIP stand for the two names as shown.
  const std::string sections =
      "## File Review\n\n"
      "### `FEED`\n\n"
      "- **Risk:** UNKNOWN -> HIGH (`regressed`)\n"
      "- **Estimated scan:** unknown -> unknown (`unknown`)\n"
      "- **New findings:** MISSING_WHERE, UNBOUNDED_DELETE_UPDATE\n"
      "  - `FEED:1` MISSING_WHERE: No WHERE clause — Add selective predicates or a partition "
      "filter when possible\n"
      "  - `FEED:1` UNBOUNDED_DELETE_UPDATE: UPDATE or DELETE without WHERE — Add a WHERE clause "
      "that selects the rows to change, or use TRUNCATE when that is the intent\n\n"
      "### `FLIP`\n\n"
      "- **Risk:** UNKNOWN -> HIGH (`regressed`)\n"
      "- **Estimated scan:** unknown -> unknown (`unknown`)\n"
      "- **New findings:** SELECT_STAR\n"
      "  - `FLIP:1` SELECT_STAR: SELECT * — Project only the columns you need\n\n";
  EXPECT_EQ(markdown.out.substr(files),
            replaced(replaced(sections, "FEED", feed_shown), "FLIP", flip_shown));
}

}  // namespace
}  // namespace marbleton::testing
