// `check FILE...`: the static review of several files in the order given, reported as the
// directory review reports, behind the same gate; and the pre-commit hook built on it, run the
// way pre-commit runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

constexpr const char* kCrossJoin = "select a.id from a cross join b where a.id = 1\n";
constexpr const char* kClean = "select id from a where id = 1\n";
constexpr const char* kSelectStar = "select * from a where id = 1\n";
constexpr const char* kWildcard = "select id from a where name like '%x'\n";

const char kCrossJoinBlock[] =
    "  Estimated Cost Impact: medium\n"
    "  - [HIGH] CROSS_JOIN: CROSS JOIN\n";
const char kCleanBlock[] = "  Estimated Cost Impact: low\n";
const char kSelectStarBlock[] =
    "  Estimated Cost Impact: medium\n"
    "  - [HIGH] SELECT_STAR: SELECT *\n";
const char kWildcardBlock[] =
    "  Estimated Cost Impact: medium\n"
    "  - [MEDIUM] LEADING_WILDCARD_LIKE: Leading wildcard LIKE\n";

class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("q/cross.sql", kCrossJoin);
    dir_.write("clean.sql", kClean);
    dir_.write("star.sql", kSelectStar);
  }
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.cwd = dir_.path();
    return run_marbleton(args, options);
  }
  TempDir dir_;
};

TEST_F(Check, ReportsEveryFileInTheOrderGivenAsTheDirectoryReviewDoes) {
  const RunResult result = run({"check", "star.sql", "q/cross.sql", "clean.sql"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string("\nScanned 3 SQL file(s)\n") + "\nstar.sql\n" +
                            kSelectStarBlock + "\nq/cross.sql\n" + kCrossJoinBlock +
                            "\nclean.sql\n" + kCleanBlock);

  // The same file through --dir gives the same report, as text and as JSON.
  EXPECT_EQ(run({"check", "q/cross.sql"}).out, run({"--dir", "q"}).out);
  EXPECT_EQ(run({"check", "q/cross.sql", "--json"}).out, run({"--json", "--dir", "q"}).out);

  const RunResult json = run({"check", "clean.sql", "q/cross.sql", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"path\": \"clean.sql\",\n")) << json.out;
  EXPECT_NE(json.out.find("\"path\": \"q/cross.sql\""), std::string::npos);
  EXPECT_NE(json.out.find("\"rule_id\": \"CROSS_JOIN\""), std::string::npos);
}

TEST_F(Check, FailsOnTheGateAfterPrintingEverything) {
  struct Case {
    std::vector<std::string> args;
    std::string config;  // marbleton.toml, none when empty
    int status;
  };
  const Case cases[] = {
      {{"check", "clean.sql", "q/cross.sql"}, "", 0},
      {{"check", "clean.sql", "q/cross.sql"}, "fail_on = \"high\"\n", 1},
      {{"check", "clean.sql", "star.sql"}, "fail_on = \"medium\"\n", 1},
      // A gate on the command line wins over the configuration's, either way.
      {{"check", "--fail-on", "high", "clean.sql"}, "fail_on = \"low\"\n", 0},
      {{"check", "clean.sql", "q/cross.sql", "--fail-on", "high"}, "", 1},
      {{"--fail-on", "high", "check", "q/cross.sql"}, "", 1},
      // Rule controls and suppression comments apply as in every review.
      {{"check", "q/cross.sql"}, "fail_on = \"high\"\n[rules.CROSS_JOIN]\nenabled = false\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + c.args.back());
    if (c.config.empty()) {
      std::filesystem::remove(dir_.path() / "marbleton.toml");
    } else {
      dir_.write("marbleton.toml", c.config);
    }
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("\nScanned ")) << result.out;
  }
}

TEST_F(Check, AFileThatCannotBeReadEndsTheRunNamingIt) {
  const RunResult result = run({"check", "clean.sql", "missing.sql"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: failed to read missing.sql: No such file or directory\n");
}

TEST_F(Check, StandardInputIsReadOnceWhereverDashStands) {
  RunOptions options;
  options.stdin_text = kCrossJoin;
  const RunResult result = run({"check", "-", "clean.sql", "-"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string("\nScanned 3 SQL file(s)\n") + "\n-\n" + kCrossJoinBlock +
                            "\nclean.sql\n" + kCleanBlock + "\n-\n" + kCrossJoinBlock);
}

// The hook as .pre-commit-hooks.yaml declares it: one "key: value" per line under "- id:".
std::map<std::string, std::string> read_hook(const std::string& id) {
  std::ifstream stream(fixture_path("../../.pre-commit-hooks.yaml"));
  std::map<std::string, std::string> hook;
  bool in_hook = false;
  std::string line;
  while (std::getline(stream, line)) {
    if (line.starts_with("- id: ")) {
      in_hook = line.substr(6) == id;
      if (in_hook) {
        hook["id"] = id;
      }
      continue;
    }
    if (!in_hook || !line.starts_with("  ") || line.find(": ") == std::string::npos) {
      continue;
    }
    const std::size_t start = line.find_first_not_of(' ');
    const std::size_t colon = line.find(": ");
    hook[line.substr(start, colon - start)] = line.substr(colon + 2);
  }
  return hook;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) {
    words.push_back(word);
  }
  return words;
}

TEST(PreCommitHook, ReviewsTheStagedSqlFilesInOneCallAndFailsOnTheConfiguredGate) {
  const auto hook = read_hook("marbleton");
  ASSERT_EQ(hook.count("entry"), 1u) << "no marbleton hook in .pre-commit-hooks.yaml";
  // The binary comes from PATH, and pre-commit hands it the file names, all in one call.
  EXPECT_EQ(hook.at("language"), "system");
  EXPECT_EQ(hook.count("pass_filenames"), 0u);
  EXPECT_EQ(hook.at("require_serial"), "true");
  const std::regex files(hook.at("files"));

  GitRepo repo;
  repo.write("marbleton.toml", "fail_on = \"high\"\n");
  repo.write("old.sql", kCrossJoin);
  repo.commit("base");
  repo.write("reports/daily.sql", kWildcard);
  repo.write("a.sql", kClean);
  repo.write("notes.txt", "select * from a cross join b\n");
  repo.write("unstaged.sql", kCrossJoin);
  repo.git({"add", "reports/daily.sql", "a.sql", "notes.txt"});

  // What pre-commit does: the staged files, filtered by the hook's pattern, appended to the
  // entry and the user's args, run from the repository's top directory.
  auto staged_sql = [&] {
    std::vector<std::string> names;
    for (const auto& name : words_of(repo.git({"diff", "--staged", "--name-only"}))) {
      if (std::regex_search(name, files)) {
        names.push_back(name);
      }
    }
    return names;
  };
  TempDir bin;
  std::filesystem::create_symlink(MARBLETON_BINARY, bin.path() / "marbleton");
  auto run_hook = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = words_of(hook.at("entry"));
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> names = staged_sql();
    argv.insert(argv.end(), names.begin(), names.end());
    RunOptions options;
    options.cwd = repo.root();
    options.path_prefix = {bin.path()};
    const std::string program = (bin.path() / argv.front()).string();
    return run_program(program, {argv.begin() + 1, argv.end()}, options);
  };

  ASSERT_EQ(staged_sql(), (std::vector<std::string>{"a.sql", "reports/daily.sql"}));
  const RunResult passed = run_hook({});
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.err, "");
  EXPECT_EQ(passed.out, std::string("\nScanned 2 SQL file(s)\n") + "\na.sql\n" + kCleanBlock +
                            "\nreports/daily.sql\n" + kWildcardBlock);

  // The user's args come before the file names; a stricter gate trips on the staged LIKE.
  const RunResult strict = run_hook({"--fail-on", "medium"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, passed.out);

  // A staged CROSS JOIN (high) trips the configured gate.
  repo.git({"add", "unstaged.sql"});
  const RunResult failed = run_hook({});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "");
  EXPECT_NE(failed.out.find("\nScanned 3 SQL file(s)\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("\nunstaged.sql\n" + std::string(kCrossJoinBlock)), std::string::npos);
}

}  // namespace
}  // namespace marbleton::testing
