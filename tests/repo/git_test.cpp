#include "repo/git.h"

#include <gtest/gtest.h>

#include <deque>

#include "repo/git_fixture.h"
#include "sys/process.h"

namespace marbleton::repo {
namespace {

using testing::GitRepo;
using testing::ScopedCwd;

// A stand-in for git that records each argument list and plays back scripted answers.
struct ScriptedGit {
  struct Answer {
    std::optional<std::string> start_error;  // git could not be started
    int status = 0;
    std::string out;
    std::string err;
  };
  static Answer not_started(std::string error) { return {std::move(error), 0, "", ""}; }
  static Answer exited(int status, std::string out, std::string err) {
    return {std::nullopt, status, std::move(out), std::move(err)};
  }
  std::deque<Answer> answers;
  std::vector<std::vector<std::string>> calls;
  std::vector<std::optional<std::chrono::milliseconds>> time_limits;

  sys::ProcessRunner runner() {
    return [this](const std::vector<std::string>& argv,
                  const sys::ProcessOptions& options) -> Result<sys::ProcessOutput> {
      calls.push_back(argv);
      time_limits.push_back(options.time_limit);
      if (answers.empty()) {
        return fail("unexpected call");
      }
      Answer answer = answers.front();
      answers.pop_front();
      if (answer.start_error) {
        return fail(*answer.start_error);
      }
      sys::ProcessOutput output;
      output.exit_code = answer.status;
      output.stdout_text = answer.out;
      output.stderr_text = answer.err;
      return output;
    };
  }
};

const std::vector<std::string> kUnstaged = {"git", "diff", "--name-only", "-z",
                                            "--diff-filter=ACMRTUXB"};
const std::vector<std::string> kStaged = {"git",         "diff", "--cached",
                                          "--name-only", "-z",   "--diff-filter=ACMRTUXB"};
const std::vector<std::string> kUntracked = {"git", "ls-files", "-z", "--others",
                                             "--exclude-standard"};

TEST(ChangedFilesWorktree, StopsAtTheFirstFailingCallWithItsMessage) {
  struct Case {
    std::size_t failing_call;
    bool start_failure;
    std::string message;
  };
  const Case cases[] = {
      {0, true, "failed to run git diff for changed-only mode: No such file or directory"},
      {0, false, "git diff failed for changed-only mode: fatal: broken"},
      {1, true, "failed to run git diff --cached for changed-only mode: No such file or directory"},
      {1, false, "git diff --cached failed for changed-only mode: fatal: broken"},
      {2, true, "failed to run git ls-files for changed-only mode: No such file or directory"},
      {2, false, "git ls-files failed for changed-only mode: fatal: broken"},
  };
  const std::vector<std::vector<std::string>> all_calls = {kUnstaged, kStaged, kUntracked};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedGit git;
    for (std::size_t i = 0; i < c.failing_call; ++i) {
      git.answers.push_back(ScriptedGit::exited(0, "", ""));
    }
    if (c.start_failure) {
      git.answers.push_back(ScriptedGit::not_started("No such file or directory"));
    } else {
      git.answers.push_back(ScriptedGit::exited(128, "ignored\n", "\n  fatal: broken \n"));
    }
    auto files = changed_files_worktree(".", "*.sql", git.runner());
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, c.message);
    std::vector<std::vector<std::string>> expected(all_calls.begin(),
                                                   all_calls.begin() + c.failing_call + 1);
    EXPECT_EQ(git.calls, expected);
  }
}

TEST(ChangedFilesWorktree, EmptyAnswersGiveAnEmptyListWithoutAskingForTheTop) {
  ScriptedGit git;
  git.answers.assign(3, ScriptedGit::exited(0, "", ""));
  auto files = changed_files_worktree(".", "*.sql", git.runner());
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->empty());
  EXPECT_EQ(git.calls, (std::vector<std::vector<std::string>>{kUnstaged, kStaged, kUntracked}));
}

TEST(ChangedFilesBetween, PassesTheRangeAndReportsFailures) {
  struct Case {
    ScriptedGit::Answer answer;
    std::string message;
  };
  const Case cases[] = {
      {ScriptedGit::not_started("No such file or directory"),
       "failed to run git diff for pr-review mode: No such file or directory"},
      {ScriptedGit::exited(128, "", "fatal: bad revision 'nope..HEAD'\n"),
       "git diff failed for pr-review mode: fatal: bad revision 'nope..HEAD'"},
      {ScriptedGit::exited(1, "", "caf\xE9\n"),
       "git diff failed for pr-review mode: caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedGit git;
    git.answers = {c.answer};
    auto files = changed_files_between(".", "*.sql", "nope", "HEAD", DiffFrom::base, git.runner());
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, c.message);
    EXPECT_EQ(git.calls, (std::vector<std::vector<std::string>>{
                             {"git", "diff", "--name-only", "-z", "--diff-filter=ACMRTUXB",
                              "--end-of-options", "nope..HEAD", "--"}}));
    EXPECT_EQ(git.time_limits,
              (std::vector<std::optional<std::chrono::milliseconds>>{std::chrono::minutes(10)}));
  }
}

TEST(ChangedFilesBetween, RefusesRevisionsThatGitWouldReadAsOptions) {
  for (auto [base, head] : {std::pair{"--output=/tmp/x", "HEAD"}, std::pair{"main", "-p"}}) {
    ScriptedGit git;
    auto files = changed_files_between(".", "*.sql", base, head, DiffFrom::base, git.runner());
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, std::string("git diff failed for pr-review mode: refusing "
                                                 "revision ") +
                                         (base[0] == '-' ? base : head) +
                                         " because it starts with '-'");
    EXPECT_TRUE(git.calls.empty());
  }
}

TEST(GitShowFile, TellsAMissingFileFromAFailure) {
  const std::string top = "/repo";
  struct Case {
    ScriptedGit::Answer answer;
    std::optional<std::optional<std::string>> text;  // outer empty: an error is expected
    std::string message;
  };
  const Case cases[] = {
      {ScriptedGit::exited(0, "select 1\n", ""), std::optional<std::string>("select 1\n"), ""},
      {ScriptedGit::exited(0, "caf\xE9", ""), std::optional<std::string>("caf\xEF\xBF\xBD"), ""},
      {ScriptedGit::exited(128, "", "fatal: path 'sql/a.sql' does not exist in 'main'\n"),
       std::optional<std::string>(), ""},
      {ScriptedGit::exited(128, "", "fatal: Path 'sql/a.sql' EXISTS ON DISK, BUT NOT IN 'main'\n"),
       std::optional<std::string>(), ""},
      {ScriptedGit::exited(128, "", "error: pathspec 'x' did not match\n"),
       std::optional<std::string>(), ""},
      {ScriptedGit::exited(128, "", "fatal: invalid object name 'nope'.\n"),
       std::optional<std::string>(), ""},
      {ScriptedGit::exited(128, "", "  fatal: bad object Main \n"), std::nullopt,
       "git show failed for main:sql/a.sql: fatal: bad object Main"},
      {ScriptedGit::not_started("Permission denied"), std::nullopt,
       "failed to run git show for main:sql/a.sql: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedGit git;
    git.answers = {c.answer};
    auto text = git_show_file("/repo/sql/a.sql", "main", top, git.runner());
    EXPECT_EQ(git.calls, (std::vector<std::vector<std::string>>{
                             {"git", "cat-file", "blob", "--end-of-options", "main:sql/a.sql"}}));
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << text.error().message;
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error().message, c.message);
    }
  }
}

TEST(GitShowFile, RefusesPathsOutsideTheTopAndOptionLikeRevisions) {
  ScriptedGit git;
  auto outside = git_show_file("/elsewhere/a.sql", "main", "/repo", git.runner());
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message, "path /elsewhere/a.sql is outside repository cwd");
  auto option = git_show_file("/repo/a.sql", "--output=x", "/repo", git.runner());
  ASSERT_FALSE(option.has_value());
  EXPECT_EQ(option.error().message,
            "git show failed for --output=x:a.sql: refusing a revision that starts with '-'");
  EXPECT_TRUE(git.calls.empty());
}

// Real git, started as the program starts it but isolated from the machine's configuration.
sys::ProcessRunner isolated_git(const GitRepo& repo) {
  return [&repo](const std::vector<std::string>& argv,
                 const sys::ProcessOptions&) -> Result<sys::ProcessOutput> {
    testing::RunOptions options;
    options.env = repo.env();
    testing::RunResult result = testing::run_program(
        testing::git_program(), std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    sys::ProcessOutput output;
    output.exit_code = result.status;
    output.stdout_text = result.out;
    output.stderr_text = result.err;
    return output;
  };
}

std::vector<std::string> under(const std::filesystem::path& root,
                               const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const auto& name : names) {
    paths.push_back((root / name).string());
  }
  return paths;
}

const std::string kDonnees =
    "donn\xC3\xA9"
    "es.sql";
const std::string kUnicode =
    "new \xC3\xBCn\xC3\xAF"
    "code.sql";

class ChangedFilesInRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.sql", "b.sql", "c.sql", "d.sql", "sub/e.sql", "README.md"}) {
      repo.write(name, std::string("select * from ") + name + "\n");
    }
    repo.write(kDonnees, "select 1\n");
    repo.write(".gitignore", "ignored.sql\n");
    repo.commit("base");
    repo.git({"tag", "base"});
  }

  Result<std::vector<std::string>> worktree(const std::filesystem::path& cwd,
                                            const std::string& dir,
                                            const std::string& pattern = "*.sql") {
    ScopedCwd in(cwd);
    return changed_files_worktree(dir, pattern, isolated_git(repo));
  }

  GitRepo repo;
};

TEST_F(ChangedFilesInRepo, WorktreeListsUnstagedStagedAndUntrackedFilesOnce) {
  repo.write("a.sql", "select 2\n");  // unstaged
  repo.write("b.sql", "select 2\n");  // staged
  repo.git({"add", "b.sql"});
  repo.write("c.sql", "select 2\n");  // staged, then changed again
  repo.git({"add", "c.sql"});
  repo.write("c.sql", "select 3\n");
  repo.remove("d.sql");  // deleted: never listed
  repo.git({"mv", "sub/e.sql", "sub/f.sql"});
  repo.write("g.sql", "select 1\n");
  repo.write("sub/h.sql", "select 1\n");
  repo.write("ignored.sql", "select 1\n");
  repo.write("README.md", "changed\n");
  repo.write(kDonnees, "select 2\n");  // git quotes this name
  repo.write(kUnicode, "select 1\n");
  repo.write("dir.sql/notes.txt", "x\n");
  std::filesystem::create_symlink("a.sql", repo.root() / "link.sql");

  const auto root = repo.root();
  auto all = worktree(root, ".");
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_EQ(*all, under(root, {"a.sql", "b.sql", "c.sql", kDonnees, "g.sql", "link.sql", kUnicode,
                               "sub/f.sql", "sub/h.sql"}));

  // From a subdirectory, diff paths (relative to the top) and untracked paths (relative to
  // the working directory) both land on the right files.
  auto from_sub = worktree(root / "sub", ".");
  ASSERT_TRUE(from_sub.has_value()) << from_sub.error().message;
  EXPECT_EQ(*from_sub, under(root, {"sub/f.sql", "sub/h.sql"}));

  auto only_sub = worktree(root, "sub");
  ASSERT_TRUE(only_sub.has_value());
  EXPECT_EQ(*only_sub, under(root, {"sub/f.sql", "sub/h.sql"}));

  auto markdown = worktree(root, "./", "*.md");
  ASSERT_TRUE(markdown.has_value());
  EXPECT_EQ(*markdown, under(root, {"README.md"}));

  auto elsewhere = worktree(root, repo.outside().string());
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere->empty());
}

TEST_F(ChangedFilesInRepo, BetweenListsWhatChangedFromBaseToHead) {
  repo.write("a.sql", "select 2\n");
  repo.write("n.sql", "select 1\n");
  repo.remove("d.sql");
  repo.git({"mv", "sub/e.sql", "sub/f.sql"});
  repo.write(kDonnees, "select 2\n");
  repo.write("README.md", "changed\n");
  repo.commit("head");
  repo.write("b.sql", "not committed\n");  // a working-tree change is not between revisions

  const auto root = repo.root();
  ScopedCwd in(root / "sub");
  auto files =
      changed_files_between("..", "*.sql", "base", "HEAD", DiffFrom::base, isolated_git(repo));
  ASSERT_TRUE(files.has_value()) << files.error().message;
  // DIR ".." is not resolved, so from sub/ it keeps nothing; "." keeps sub's files.
  EXPECT_TRUE(files->empty());
  auto here =
      changed_files_between(".", "*.sql", "base", "HEAD", DiffFrom::base, isolated_git(repo));
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(*here, under(root, {"sub/f.sql"}));
  auto whole = changed_files_between(root.string(), "*.sql", "base", "HEAD", DiffFrom::base,
                                     isolated_git(repo));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, under(root, {"a.sql", kDonnees, "n.sql", "sub/f.sql"}));
}

TEST_F(ChangedFilesInRepo, GitComplaintsReachTheMessage) {
  const std::vector<std::string> diff = {"diff", "--name-only", "-z", "--diff-filter=ACMRTUXB"};
  auto trimmed_err = [](testing::RunResult result) {
    std::string text = result.err;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
      text.pop_back();
    }
    return text;
  };

  auto outside = worktree(repo.outside(), ".");
  ASSERT_FALSE(outside.has_value());
  std::string complaint = trimmed_err(repo.run(diff, repo.outside()));
  ASSERT_FALSE(complaint.empty());
  EXPECT_EQ(outside.error().message, "git diff failed for changed-only mode: " + complaint);

  ScopedCwd in(repo.root());
  auto missing = changed_files_between(".", "*.sql", "no-such-rev", "HEAD", DiffFrom::base,
                                       isolated_git(repo));
  ASSERT_FALSE(missing.has_value());
  std::vector<std::string> range = diff;
  range.insert(range.end(), {"--end-of-options", "no-such-rev..HEAD", "--"});
  EXPECT_EQ(missing.error().message,
            "git diff failed for pr-review mode: " + trimmed_err(repo.run(range)));
  // analyze's changed-only mode names itself, not pr-review.
  auto since = changed_files_since(".", "*.sql", "no-such-rev", isolated_git(repo));
  ASSERT_FALSE(since.has_value());
  EXPECT_EQ(since.error().message,
            "git diff failed for changed-only mode: " + trimmed_err(repo.run(range)));
}

// Names that are not valid UTF-8, or hold a line feed, come through git's lists byte for byte;
// a listed file that is there but cannot be read stays listed (reading it fails, naming it),
// while one removed from the working tree has nothing to read.
TEST_F(ChangedFilesInRepo, ListsEveryNameByteForByte) {
  const std::string invalid = "bad\xFF.sql";
  const std::string newline = "two\nlines.sql";
  repo.write(invalid, "delete from users;\n");
  repo.write(newline, "select 1\n");
  repo.write("staged_then_removed.sql", "select 1\n");
  repo.git({"add", "staged_then_removed.sql"});
  repo.remove("staged_then_removed.sql");
  std::filesystem::create_symlink("nowhere.sql", repo.root() / "dangling.sql");
  const auto root = repo.root();

  auto listed = worktree(root, ".");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(*listed, under(root, {invalid, "dangling.sql", newline}));

  repo.commit("head");
  ScopedCwd in(root);
  auto between =
      changed_files_between(".", "*.sql", "base", "HEAD", DiffFrom::base, isolated_git(repo));
  ASSERT_TRUE(between.has_value()) << between.error().message;
  EXPECT_EQ(*between, under(root, {invalid, "dangling.sql", newline}));
  auto since = changed_files_since(".", "*.sql", "base", isolated_git(repo));
  ASSERT_TRUE(since.has_value()) << since.error().message;
  EXPECT_EQ(*since, *between);

  auto shown = git_show_file((root / invalid).string(), "HEAD", root.string(), isolated_git(repo));
  ASSERT_TRUE(shown.has_value()) << shown.error().message;
  EXPECT_EQ(*shown, std::optional<std::string>("delete from users;\n"));
}

TEST_F(ChangedFilesInRepo, ShowFileReadsRevisionsRelativeToTheTop) {
  repo.write("sub/e.sql", "select 2\n");
  repo.write("n.sql", "select new\n");
  repo.commit("head");
  const auto root = repo.root();
  auto git = isolated_git(repo);
  ScopedCwd in(root / "sub");
  auto top = repository_top("pr-review mode", git);
  ASSERT_TRUE(top.has_value()) << top.error().message;
  EXPECT_EQ(*top, root.string());

  auto base = git_show_file((root / "sub/e.sql").string(), "base", *top, git);
  ASSERT_TRUE(base.has_value()) << base.error().message;
  EXPECT_EQ(*base, std::optional<std::string>("select * from sub/e.sql\n"));
  auto head = git_show_file("e.sql", "HEAD", *top, git);  // relative to the working directory
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, std::optional<std::string>("select 2\n"));
  auto quoted = git_show_file((root / kDonnees).string(), "base", *top, git);
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(*quoted, std::optional<std::string>("select 1\n"));
  auto absent = git_show_file((root / "n.sql").string(), "base", *top, git);
  ASSERT_TRUE(absent.has_value()) << absent.error().message;
  EXPECT_EQ(*absent, std::nullopt);
  auto bad_rev = git_show_file((root / "n.sql").string(), "no-such-rev", *top, git);
  ASSERT_TRUE(bad_rev.has_value());
  EXPECT_EQ(*bad_rev, std::nullopt);
}

}  // namespace
}  // namespace marbleton::repo
