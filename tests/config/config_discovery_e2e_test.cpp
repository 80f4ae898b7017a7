#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

// Outside a git repository the search for marbleton.toml climbs through directories anyone may
// share (/tmp, a mount): a file there that another user could have written is not read, and the
// climb ends at the home directory.
namespace marbleton::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRefusal =
    "; outside a git repository, a configuration is read only when it and its directory belong "
    "to you or root and no one else can write to them\n";

// The file and the first line of `marbleton config`: which file the run read.
std::string file_line(const RunResult& r) {
  return r.out.substr(0, r.out.find('\n'));
}

TEST(ConfigDiscoveryEndToEnd, OutsideARepositoryReadsOnlyAFileNoOtherUserCouldHaveWritten) {
  const auto nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const bool as_root = ::geteuid() == 0;

  struct Case {
    std::string name;
    std::string cwd;  // below the test's directory
    std::string home;
    std::vector<std::pair<std::string, fs::perms>> directories;  // made in this order
    std::vector<std::string> files;                              // marbleton.toml files
    std::string file_made_foreign;                               // chowned to nobody
    std::string file_made_writable;                              // chmod 0666
    std::string read;                                            // the first line of `config`
    std::string err;  // "{top}" stands for the test's directory
  };
  const fs::perms kOpen = fs::perms::all | fs::perms::sticky_bit;
  const fs::perms kPrivate = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  const std::vector<Case> cases = {
      {"a world-writable sticky directory above, as /tmp",
       "shared/work",
       "",
       {{"shared", kOpen}, {"shared/work", kPrivate}},
       {"shared/marbleton.toml"},
       "",
       "",
       "Configuration file: none",
       "warning: ignoring ../marbleton.toml: other users can write to the directory it lies in, "
       "{top}/shared" +
           kRefusal},
      {"another user's file",
       "theirs",
       "",
       {{"theirs", kPrivate}},
       {"theirs/marbleton.toml"},
       "theirs/marbleton.toml",
       "",
       "Configuration file: none",
       "warning: ignoring marbleton.toml: it is owned by another user (uid " +
           std::to_string(nobody->pw_uid) + ")" + kRefusal},
      {"a file anyone may write",
       "open",
       "",
       {{"open", kPrivate}},
       {"open/marbleton.toml"},
       "",
       "open/marbleton.toml",
       "Configuration file: none",
       "warning: ignoring marbleton.toml: other users can write to it" + kRefusal},
      {"the climb goes on past an ignored file",
       "mine/shared/work",
       "",
       {{"mine", kPrivate}, {"mine/shared", kOpen}, {"mine/shared/work", kPrivate}},
       {"mine/marbleton.toml", "mine/shared/marbleton.toml"},
       "",
       "",
       "Configuration file: ../../marbleton.toml",
       "warning: ignoring ../marbleton.toml: other users can write to the directory it lies in, "
       "{top}/mine/shared" +
           kRefusal},
      {"the user's own file in a private directory",
       "mine/work",
       "",
       {{"mine", kPrivate}, {"mine/work", kPrivate}},
       {"mine/marbleton.toml"},
       "",
       "",
       "Configuration file: ../marbleton.toml",
       ""},
      {"not above the home directory",
       "home/project",
       "home",
       {{"home", kPrivate}, {"home/project", kPrivate}},
       {"marbleton.toml"},
       "",
       "",
       "Configuration file: none",
       ""},
      {"the home directory itself",
       "home/project",
       "home",
       {{"home", kPrivate}, {"home/project", kPrivate}},
       {"home/marbleton.toml", "marbleton.toml"},
       "",
       "",
       "Configuration file: ../marbleton.toml",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!as_root && !c.file_made_foreign.empty()) {
      continue;  // only root can give a file away
    }
    TempDir dir;
    const fs::path top = fs::canonical(dir.path());
    for (const auto& [directory, perms] : c.directories) {
      fs::create_directories(top / directory);
      fs::permissions(top / directory, perms);
    }
    for (const auto& file : c.files) {
      dir.write(file, "fail_on = \"low\"\n");
      fs::permissions(top / file, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
    }
    if (!c.file_made_foreign.empty()) {
      ASSERT_EQ(::chown((top / c.file_made_foreign).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    if (!c.file_made_writable.empty()) {
      fs::permissions(top / c.file_made_writable,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::group_write | fs::perms::others_read |
                          fs::perms::others_write);
    }
    RunOptions options;
    options.cwd = top / c.cwd;
    if (!c.home.empty()) {
      options.env["HOME"] = (top / c.home).string();
    }
    const RunResult config = run_marbleton({"config"}, options);
    const std::string expected_err = replaced(c.err, "{top}", top.string());
    EXPECT_EQ(file_line(config), c.read) << config.out;
    EXPECT_EQ(config.err, expected_err);
    EXPECT_EQ(config.status, c.err.empty() ? 0 : 1);

    // Every command sees the same: the gate of an ignored file does not hold.
    const RunResult review = run_marbleton({"--static-only", "--sql", "select * from t"}, options);
    EXPECT_EQ(review.err, expected_err);
    EXPECT_EQ(review.status, c.read == "Configuration file: none" ? 0 : 1);
  }
}

// Another user cannot make /tmp a repository, whose files would then be read as found, by
// leaving a .git there: a marker of someone else's in a directory that others can write to
// does not count.
TEST(ConfigDiscoveryEndToEnd, AnotherUsersGitInASharedDirectoryMakesNoRepository) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a directory away";
  }
  const auto nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  const fs::path top = fs::canonical(dir.path());
  fs::create_directories(top / "shared" / ".git");
  fs::create_directories(top / "shared" / "work");
  fs::permissions(top / "shared", fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(::chown((top / "shared" / ".git").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  dir.write("shared/marbleton.toml", "fail_on = \"low\"\n");
  ASSERT_EQ(::chown((top / "shared" / "marbleton.toml").c_str(), nobody->pw_uid, nobody->pw_gid),
            0);
  RunOptions options;
  options.cwd = top / "shared" / "work";
  const RunResult config = run_marbleton({"config"}, options);
  EXPECT_EQ(file_line(config), "Configuration file: none");
  EXPECT_EQ(config.err, "warning: ignoring ../marbleton.toml: it is owned by another user (uid " +
                            std::to_string(nobody->pw_uid) + ")" + kRefusal);
  EXPECT_EQ(config.status, 1);
}

// Inside a repository the checkout's own file is read wherever the checkout lies: the team's
// gate does not depend on who may write to the directories around it.
TEST(ConfigDiscoveryEndToEnd, InsideARepositoryTheFileIsReadAsFound) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo / "sql");
  RunOptions git;
  git.cwd = repo;
  git.env = isolated_git_env(dir.path() / "home");
  ASSERT_EQ(run_program(git_program(), {"init", "-q"}, git).status, 0);
  dir.write("repo/marbleton.toml", "fail_on = \"low\"\n");
  fs::permissions(repo, fs::perms::all | fs::perms::sticky_bit);
  RunOptions options;
  options.cwd = repo / "sql";
  const RunResult config = run_marbleton({"config"}, options);
  EXPECT_EQ(file_line(config), "Configuration file: ../marbleton.toml");
  EXPECT_EQ(config.err, "");
  EXPECT_EQ(config.status, 0);
}

}  // namespace
}  // namespace marbleton::testing
