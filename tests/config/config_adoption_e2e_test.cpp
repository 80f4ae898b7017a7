#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

// A team's configuration as it is used: committed at the repository top, run from wherever the
// SQL is, checked by `marbleton config`, started by `marbleton init`.
namespace marbleton::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kQuery = "select * from orders\n";

// A real git repository with an analytics/ folder of SQL.
struct Repository {
  TempDir dir;
  fs::path top = dir.path() / "repo";
  fs::path analytics = top / "analytics";

  Repository() {
    fs::create_directories(analytics);
    RunOptions options;
    options.cwd = top;
    options.env = isolated_git_env(dir.path() / "home");
    const RunResult init = run_program(git_program(), {"init", "-q"}, options);
    EXPECT_EQ(init.status, 0) << init.err;
    dir.write("repo/analytics/q.sql", kQuery);
  }

  RunResult run(const fs::path& cwd, const std::vector<std::string>& args) const {
    RunOptions options;
    options.cwd = cwd;
    return run_marbleton(args, options);
  }
};

TEST(ConfigDiscoveryEndToEnd, TheRepositoryTopsFileHoldsInASubdirectory) {
  Repository repo;
  repo.dir.write("repo/marbleton.toml",
                 "fail_on = \"high\"\n[rules.MISSING_WHERE]\nenabled = false\n");
  const std::vector<std::string> review = {"--static-only", "--file", "q.sql"};

  const RunResult below = repo.run(repo.analytics, review);
  EXPECT_EQ(below.status, 1);  // the gate holds
  EXPECT_EQ(below.err, "");
  EXPECT_NE(below.out.find("SELECT_STAR"), std::string::npos) << below.out;
  EXPECT_EQ(below.out.find("MISSING_WHERE"), std::string::npos) << below.out;  // still disabled
  EXPECT_EQ(repo.run(repo.analytics, {"check", "q.sql"}).status, 1);

  // The nearest file wins over the top's, and --config over both.
  repo.dir.write("repo/analytics/marbleton.toml", "fail_on = \"low\"\n");
  const RunResult nearest = repo.run(repo.analytics, review);
  EXPECT_EQ(nearest.status, 1);
  EXPECT_NE(nearest.out.find("MISSING_WHERE"), std::string::npos) << nearest.out;
  repo.dir.write("elsewhere.toml", "glob = \"*.sql\"\n");
  const RunResult chosen =
      repo.run(repo.analytics, {"--config", (repo.dir.path() / "elsewhere.toml").string(),
                                "--static-only", "--file", "q.sql"});
  EXPECT_EQ(chosen.status, 0);
  EXPECT_EQ(chosen.err, "");
}

TEST(ConfigDiscoveryEndToEnd, TheSearchStopsAtTheRepositoryTop) {
  Repository repo;
  // Above the repository: not part of it, so not read from inside it.
  repo.dir.write("marbleton.toml", "fail_on = \"low\"\n");
  const RunResult inside = repo.run(repo.analytics, {"--static-only", "--file", "q.sql"});
  EXPECT_EQ(inside.status, 0);
  EXPECT_EQ(inside.err, "");

  // Outside any repository the search goes on up; the file names its place in messages.
  repo.dir.write("plain/sub/q.sql", kQuery);
  repo.dir.write("plain/marbleton.toml", "fail_on = \"loww\"\n");
  const RunResult outside =
      repo.run(repo.dir.path() / "plain" / "sub", {"--static-only", "--file", "q.sql"});
  EXPECT_EQ(outside.status, 0);
  EXPECT_EQ(outside.err,
            "warning: ../marbleton.toml:1: fail_on: unknown value \"loww\" has no effect; "
            "accepted values: low, medium, high; did you mean low?\n");
}

// A found file must stay inside the directory it was found in, wherever that is.
TEST(ConfigDiscoveryEndToEnd, AFoundFileMustResolveInsideItsDirectory) {
  Repository repo;
  repo.dir.write("secret.toml", "fail_on = \"low\"\n");
  fs::create_symlink("../secret.toml", repo.top / "marbleton.toml");
  const RunResult result = repo.run(repo.analytics, {"--static-only", "--file", "q.sql"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: ../marbleton.toml resolves to " +
                            fs::canonical(repo.dir.path() / "secret.toml").string() +
                            ", which is outside " + fs::canonical(repo.top).string() + "\n");
}

// Each typo is told once, on standard error, with the file and line; what the run prints and
// its status stay those of the same file without the faulty line.
TEST(ConfigWarningsEndToEnd, EachTypoIsToldAndChangesNothingElse) {
  struct Case {
    std::string line;
    std::size_t at;  // the line of the warning in the file
    std::string warning;
  };
  const Case cases[] = {
      {"fail_on = \"HIGH\"", 2,
       "fail_on: unknown value \"HIGH\" has no effect; accepted values: low, medium, high; did "
       "you mean high?"},
      {"fail_on = \"critical\"", 2,
       "fail_on: unknown value \"critical\" has no effect; accepted values: low, medium, high"},
      {"dialect = \"Athena\"", 2,
       "dialect: unknown value \"Athena\" has no effect; accepted values: generic, athena, "
       "postgres; did you mean athena?"},
      {"fail-on = \"high\"", 2, "fail-on: unknown key; did you mean fail_on?"},
      {"owner = \"data\"", 2,
       "owner: unknown key; accepted keys: dialect, analysis, fail_on, glob, "
       "suggest_limit_for_exploratory, static_only, rules, psql_timeout_seconds"},
      {"psql_timeout_seconds = 0", 2,
       "psql_timeout_seconds: 0 has no effect; accepted values: 1 to 4294967295 (seconds)"},
      {"psql_timeout_second = 60", 2,
       "psql_timeout_second: unknown key; did you mean psql_timeout_seconds?"},
      {"[rules.SELECT_STRA]\nenabled = false", 2,
       "rules.SELECT_STRA: unknown rule id; did you mean SELECT_STAR?"},
      {"[rules.NOT_A_RULE]", 2,
       "rules.NOT_A_RULE: unknown rule id; `marbleton rules` lists the rule ids"},
      {"[rules.SELECT_STAR]\nenable = false", 3,
       "rules.SELECT_STAR.enable: unknown key; did you mean enabled?"},
      {"[rules.SELECT_STAR]\nseverity = \"HIGH\"", 3,
       "rules.SELECT_STAR.severity: unknown value \"HIGH\" has no effect; accepted values: low, "
       "medium, high; did you mean high?"},
  };
  // Every file has a rules table, so that the faulty rule lines do not add the first one (a
  // rules table recomputes the cost impact).
  const std::string head = "suggest_limit_for_exploratory = true\n";
  const std::string tail = "[rules]\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--static-only", "--file", "q.sql"},
          std::vector<std::string>{"check", "q.sql"},
          std::vector<std::string>{"--json", "risk", "q.sql"}}) {
      TempDir clean;
      clean.write("q.sql", kQuery);
      clean.write("marbleton.toml", head + tail);
      TempDir typo;
      typo.write("q.sql", kQuery);
      typo.write("marbleton.toml", head + c.line + "\n" + tail);
      RunOptions options;
      options.cwd = clean.path();
      const RunResult expected = run_marbleton(args, options);
      options.cwd = typo.path();
      const RunResult result = run_marbleton(args, options);
      EXPECT_EQ(result.out, expected.out);
      EXPECT_EQ(result.status, expected.status);
      EXPECT_EQ(result.err, "warning: marbleton.toml:" + std::to_string(c.at) + ": " + c.warning +
                                "\n" + expected.err);
    }
  }
}

TEST(ConfigCommandEndToEnd, ShowsEachSettingWithItsOriginAndFailsOnAWarning) {
  Repository repo;
  repo.dir.write("repo/marbleton.toml",
                 "# team settings\n"
                 "fail_on = \"medium\"\n"
                 "glob = \"*.q.sql\"\n"
                 "psql_timeout_seconds = 30\n"
                 "[rules.SELECT_STAR]\n"
                 "severity = \"low\"\n"
                 "enabled = true\n");
  const RunResult shown = repo.run(repo.analytics, {"--analysis", "precise", "config"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.out,
            "Configuration file: ../marbleton.toml\n"
            "\n"
            "fail_on                        medium   ../marbleton.toml:2\n"
            "dialect                        generic  default\n"
            "analysis                       precise  command line (--analysis)\n"
            "static_only                    false    default\n"
            "suggest_limit_for_exploratory  true     default\n"
            "glob                           *.q.sql  ../marbleton.toml:3\n"
            "psql_timeout_seconds           30       ../marbleton.toml:4\n"
            "rules.SELECT_STAR.enabled      true     ../marbleton.toml:7\n"
            "rules.SELECT_STAR.severity     low      ../marbleton.toml:6\n");

  repo.dir.write("repo/marbleton.toml", "fail_on = \"HIGH\"\n");
  const RunResult warned = repo.run(repo.analytics, {"config"});
  EXPECT_EQ(warned.status, 1);
  EXPECT_EQ(warned.err,
            "warning: ../marbleton.toml:1: fail_on: unknown value \"HIGH\" has no effect; "
            "accepted values: low, medium, high; did you mean high?\n");
  EXPECT_NE(
      warned.out.find("\nfail_on                        none (no gate)  ../marbleton.toml:1\n"),
      std::string::npos)
      << warned.out;

  TempDir empty;
  RunOptions options;
  options.cwd = empty.path();
  const RunResult none = run_marbleton({"--fail-on", "high", "config"}, options);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out,
            "Configuration file: none\n"
            "\n"
            "fail_on                        high     command line (--fail-on)\n"
            "dialect                        generic  default\n"
            "analysis                       text     default\n"
            "static_only                    false    default\n"
            "suggest_limit_for_exploratory  true     default\n"
            "glob                           *.sql    default\n"
            "psql_timeout_seconds           600      default\n");
}

TEST(InitCommandEndToEnd, WritesACommentedFileThatLoadsCleanAndNeverOverwrites) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  const RunResult init = run_marbleton({"init"}, options);
  EXPECT_EQ(init.status, 0);
  EXPECT_EQ(init.out, "Wrote marbleton.toml\n");
  EXPECT_EQ(init.err, "");
  const std::string written = read_file(dir.path() / "marbleton.toml");
  EXPECT_TRUE(written.starts_with("# ")) << written;

  // The gate and the precise analysis are on; the file has no warning.
  const RunResult config = run_marbleton({"config"}, options);
  EXPECT_EQ(config.status, 0);
  EXPECT_EQ(config.err, "");
  EXPECT_NE(config.out.find("\nfail_on                        high     marbleton.toml:"),
            std::string::npos)
      << config.out;
  EXPECT_NE(config.out.find("\nanalysis                       precise  marbleton.toml:"),
            std::string::npos)
      << config.out;
  // The rule control example, uncommented, is a valid control too.
  std::string uncommented = written;
  for (const std::string line : {"[rules.SELECT_STAR]", "enabled = false", "severity = "}) {
    uncommented = replaced(uncommented, "# " + line, line);
  }
  ASSERT_NE(uncommented, written);
  dir.write("sub/marbleton.toml", uncommented);
  options.cwd = dir.path() / "sub";
  const RunResult example = run_marbleton({"config"}, options);
  EXPECT_EQ(example.status, 0);
  EXPECT_EQ(example.err, "");
  EXPECT_NE(example.out.find("\nrules.SELECT_STAR.enabled "), std::string::npos) << example.out;

  // An existing file, or a link of that name (even a dangling one), stays as it is.
  options.cwd = dir.path();
  dir.write("marbleton.toml", "fail_on = \"low\"\n");
  const RunResult again = run_marbleton({"init"}, options);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "Error: marbleton.toml already exists; it is left as it is (`marbleton config` shows "
            "what it sets)\n");
  EXPECT_EQ(read_file(dir.path() / "marbleton.toml"), "fail_on = \"low\"\n");

  TempDir linked;
  fs::create_symlink(linked.path() / "target.toml", linked.path() / "marbleton.toml");
  options.cwd = linked.path();
  const RunResult link = run_marbleton({"init"}, options);
  EXPECT_EQ(link.status, 1);
  EXPECT_FALSE(fs::exists(linked.path() / "target.toml"));
}

// Under a file size limit the file is written whole or not at all: the first bytes alone once
// made a file that parsed and had lost `analysis = "precise"`. The limit is set by a shell
// around the run, as `ulimit -f` in a CI step would set it.
TEST(InitCommandEndToEnd, ACutOffWriteLeavesNoFile) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  const std::string shell = find_on_path("sh").string();
  ASSERT_FALSE(shell.empty());
  const RunResult init =
      run_program(shell, {"-c", "ulimit -f 1 && exec \"$0\" init", MARBLETON_BINARY}, options);
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.out, "");
  EXPECT_EQ(init.err, "Error: failed to write marbleton.toml: File too large\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});

  // Without the limit the same run writes the whole file.
  const RunResult whole = run_marbleton({"init"}, options);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(read_file(dir.path() / "marbleton.toml").find("\nanalysis = \"precise\"\n"),
            std::string::npos);
}

// In a subdirectory the new file takes the place of the one found above it, whose settings then
// stop applying there: the run names that file.
TEST(InitCommandEndToEnd, NamesTheFileItShadows) {
  Repository repo;
  repo.dir.write("repo/marbleton.toml", "fail_on = \"low\"\n");
  fs::create_directories(repo.analytics / "daily");
  struct Case {
    std::string name;
    fs::path cwd;
    std::string err;
  };
  const Case cases[] = {
      {"two levels below the repository's file", repo.analytics / "daily",
       "warning: marbleton.toml now shadows ../../marbleton.toml: runs in this directory and "
       "below read only the new file, none of the settings of ../../marbleton.toml\n"},
      {"one level below a file that now shadows the top's", repo.analytics,
       "warning: marbleton.toml now shadows ../marbleton.toml: runs in this directory and below "
       "read only the new file, none of the settings of ../marbleton.toml\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult init = repo.run(c.cwd, {"init"});
    EXPECT_EQ(init.status, 0);
    EXPECT_EQ(init.out, "Wrote marbleton.toml\n");
    EXPECT_EQ(init.err, c.err);
  }
  // At the repository top nothing is shadowed.
  fs::remove(repo.top / "marbleton.toml");
  const RunResult top = repo.run(repo.top, {"init"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
}

}  // namespace
}  // namespace marbleton::testing
