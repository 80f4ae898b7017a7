#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

// Replaces every "ROOT" in `text` by `root`.
std::string at(const std::filesystem::path& root, std::string text) {
  const std::string marker = "ROOT";
  for (std::size_t pos = text.find(marker); pos != std::string::npos;
       pos = text.find(marker, pos)) {
    text.replace(pos, marker.size(), root.string());
    pos += root.string().size();
  }
  return text;
}

const std::string kReportHead =
    "Tessaline Report\n"
    "Scope: current selection\n"
    "\n";

class AnalyzeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("q/a.sql", "select id from orders where id = 1\n");
    dir.write("q/b.sql", "select * from orders\n");
    dir.write("q/c.sql", "select a.id from a cross join b where a.x = 1\n");
    dir.write(
        "q/sub/d.sql",
        "select a.id from a join b on a.id = b.id join c on c.id = b.id where a.x like '%z'\n");
    dir.write("q/e.sql", "");
    dir.write("q/d\xE9r/f.sql", "select 1 from t where x = 1\n");  // a directory name not UTF-8
    dir.write("q/notes.txt", "select * from ignored\n");
    dir.write("q/target/x.sql", "select * from ignored\n");
    dir.write("q/.idea/y.sql", "select * from ignored\n");
    // Read through, as psql reads it: a second copy of b.sql.
    std::filesystem::create_symlink("b.sql", dir.path() / "q/link.sql");
  }

  RunResult analyze(std::vector<std::string> extra) {
    std::vector<std::string> args = {"analyze", "q"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.cwd = dir.path();
    return run_marbleton(args, options);
  }

  TempDir dir;
};

TEST_F(AnalyzeTree, TextReportRanksFilesAndCountsRules) {
  RunResult result = analyze({});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            kReportHead +
                "Analyzed 7 SQL files\n"
                "\n"
                "Top risks:\n"
                "1. 3 HIGH-risk files\n"
                "2. 2 files likely scan full tables\n"
                "3. 1 files have complex multi-join patterns\n"
                "4. 1 files contain CROSS JOIN or likely Cartesian behavior\n"
                "\n"
                "Severity shape:\n"
                "HIGH: 3 files\n"
                "MEDIUM: 2 files\n"
                "LOW: 2 files\n"
                "\n"
                "Most severe files:\n"
                "- q/b.sql  HIGH  SELECT_STAR, MISSING_WHERE, FULL_TABLE_SCAN_LIKELY\n"
                "- q/link.sql  HIGH  SELECT_STAR, MISSING_WHERE, FULL_TABLE_SCAN_LIKELY\n"
                "- q/c.sql  HIGH  CROSS_JOIN\n"
                "- q/sub/d.sql  MEDIUM  MULTIPLE_JOINS, LEADING_WILDCARD_LIKE\n"
                "- q/e.sql  MEDIUM  MISSING_WHERE\n"
                "\n"
                "Warnings:\n"
                "- 1 CROSS_JOIN\n"
                "- 2 FULL_TABLE_SCAN_LIKELY\n"
                "- 1 LEADING_WILDCARD_LIKE\n"
                "- 3 MISSING_WHERE\n"
                "- 1 MULTIPLE_JOINS\n"
                "- 2 SELECT_STAR\n");
}

TEST_F(AnalyzeTree, VerboseTextKeepsFileOrder) {
  RunResult result = analyze({"--verbose", "--top", "1"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const std::string out = result.out;
  ASSERT_NE(out.find("Most severe files:\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find("Most severe files:\n")),
            "Most severe files:\n"
            "- q/b.sql  HIGH  SELECT_STAR, MISSING_WHERE, FULL_TABLE_SCAN_LIKELY\n"
            "\n"
            "Warnings:\n"
            "- 1 CROSS_JOIN\n"
            "- 2 FULL_TABLE_SCAN_LIKELY\n"
            "- 1 LEADING_WILDCARD_LIKE\n"
            "- 3 MISSING_WHERE\n"
            "- 1 MULTIPLE_JOINS\n"
            "- 2 SELECT_STAR\n"
            "\n"
            "File: q/a.sql\n"
            "Risk: UNKNOWN\n"
            "Findings:\n"
            "Reason: No obvious anti-patterns detected\n"
            "\n"
            "File: q/b.sql\n"
            "Risk: HIGH\n"
            "Findings:\n"
            "- SELECT_STAR\n"
            "- MISSING_WHERE\n"
            "- FULL_TABLE_SCAN_LIKELY\n"
            "Reason: This query shape is likely to scan most rows and can materially increase "
            "cost\n"
            "\n"
            "File: q/c.sql\n"
            "Risk: HIGH\n"
            "Findings:\n"
            "- CROSS_JOIN\n"
            "Reason: Cartesian joins can explode row counts and query cost\n"
            "\n"
            "File: q/d\\xe9r/f.sql\n"
            "Risk: UNKNOWN\n"
            "Findings:\n"
            "Reason: No obvious anti-patterns detected\n"
            "\n"
            "File: q/e.sql\n"
            "Risk: MEDIUM\n"
            "Findings:\n"
            "- MISSING_WHERE\n"
            "Reason: Queries without selective predicates may scan entire tables\n"
            "\n"
            "File: q/link.sql\n"
            "Risk: HIGH\n"
            "Findings:\n"
            "- SELECT_STAR\n"
            "- MISSING_WHERE\n"
            "- FULL_TABLE_SCAN_LIKELY\n"
            "Reason: This query shape is likely to scan most rows and can materially increase "
            "cost\n"
            "\n"
            "File: q/sub/d.sql\n"
            "Risk: MEDIUM\n"
            "Findings:\n"
            "- MULTIPLE_JOINS\n"
            "- LEADING_WILDCARD_LIKE\n"
            "Reason: Leading wildcard predicates are hard to prune efficiently\n"
            "\n");
}

TEST_F(AnalyzeTree, JsonHasSortedKeys) {
  RunResult result = analyze({"--json", "--top", "2", "--glob", "*b.sql"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, R"({
  "summary": {
    "analyzed_files": 1,
    "cartesian_files": 0,
    "full_table_scan_files": 1,
    "high_files": 1,
    "low_files": 0,
    "medium_files": 0,
    "multi_join_files": 0,
    "top_files": [
      {
        "path": "q/b.sql",
        "risk": "HIGH",
        "rules": [
          "SELECT_STAR",
          "MISSING_WHERE",
          "FULL_TABLE_SCAN_LIKELY"
        ]
      }
    ]
  },
  "verbose_files": [],
  "warnings": {
    "FULL_TABLE_SCAN_LIKELY": 1,
    "MISSING_WHERE": 1,
    "SELECT_STAR": 1
  }
}
)");

  RunResult none = analyze({"--json", "--verbose", "--top", "0", "--glob", "none.sql"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, R"({
  "summary": {
    "analyzed_files": 0,
    "cartesian_files": 0,
    "full_table_scan_files": 0,
    "high_files": 0,
    "low_files": 0,
    "medium_files": 0,
    "multi_join_files": 0,
    "top_files": []
  },
  "verbose_files": [],
  "warnings": {}
}
)");
}

TEST_F(AnalyzeTree, ReadErrorsEndTheRunWithNothingPrinted) {
  struct Case {
    std::string setup;
    std::vector<std::string> args;
    std::string err;
  };
  dir.write("bad/ok.sql", "select 1\n");
  dir.write("bad/z.sql", "select '\xE9'\n");
  std::filesystem::create_directories(dir.path() / "bad/dir.sql");  // a directory is skipped
  const Case cases[] = {
      // Each error names the path it is about, so that one bad entry in a large tree is found.
      {"missing directory", {"analyze", "nowhere"}, "Error: nowhere: No such file or directory\n"},
      {"a file as directory", {"analyze", "q/b.sql"}, "Error: q/b.sql: Not a directory\n"},
      {"a file that is not UTF-8",
       {"analyze", "bad"},
       "Error: bad/z.sql: stream did not contain valid UTF-8\n"},
      {"the same under --dir",
       {"--dir", "bad"},
       "Error: bad/z.sql: stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    RunOptions options;
    options.cwd = dir.path();
    RunResult result = run_marbleton(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

// A chain of directories below `top` whose full path grows past PATH_MAX (4096 bytes), made and
// removed through descriptors, since no single path call can reach its bottom.
class DeepTree {
 public:
  DeepTree(const std::filesystem::path& top, int levels) : name_(200, 'd') {
    fds_.push_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < levels; ++i) {
      EXPECT_EQ(::mkdirat(fds_.back(), name_.c_str(), 0700), 0);
      fds_.push_back(::openat(fds_.back(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;
  ~DeepTree() {
    ::close(fds_.back());
    for (std::size_t i = fds_.size() - 1; i > 0; --i) {
      ::unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
      ::close(fds_[i - 1]);
    }
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<int> fds_;
};

TEST(AnalyzeLongPaths, TheDirectoryThatCannotBeOpenedIsNamed) {
  TempDir dir;
  dir.write("deep/a.sql", "select 1\n");
  DeepTree tree(dir.path() / "deep", 21);
  std::string bottom = "deep";
  for (int i = 0; i < 21; ++i) {
    bottom += "/" + tree.name();
  }
  ASSERT_GT(bottom.size(), 4096u);
  RunOptions options;
  options.cwd = dir.path();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"analyze", "deep"}, std::vector<std::string>{"--dir", "deep"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult result = run_marbleton(args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + bottom + ": File name too long\n");
  }
}

// A repository with a committed base, a committed head, and uncommitted work on top.
class AnalyzeChanged : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("sql/keep.sql", "select id from keep where id = 1\n");
    repo.write("sql/gone.sql", "select * from gone\n");
    repo.write("sql/sub/deep.sql", "select id from deep where id = 1\n");
    repo.write("README.md", "docs\n");
    repo.commit("base");
    repo.git({"tag", "base"});
    repo.write("sql/committed.sql", "select * from committed\n");
    repo.commit("head");

    repo.write("sql/keep.sql", "select * from keep\n");  // unstaged
    repo.write("sql/staged.sql", "select a.x from a join b\n");
    repo.git({"add", "sql/staged.sql"});
    repo.write("sql/sub/untracked.sql", "select id from t where id = 2\n");
    repo.write("sql/sub/caf\xC3\xA9.sql", "select * from t where id = 2\n");  // quoted by git
    repo.remove("sql/gone.sql");
    repo.write("README.md", "changed\n");
    repo.write(".gitignore", "*.tmp.sql\n");
    repo.write("sql/scratch.tmp.sql", "select * from ignored\n");
  }

  RunResult analyze(const std::filesystem::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), "analyze");
    return run_marbleton(args, repo.run_options(cwd));
  }

  GitRepo repo;
};

TEST_F(AnalyzeChanged, ListsUnstagedStagedAndUntrackedFiles) {
  const auto root = repo.root();
  RunResult result = analyze(root, {".", "--changed-only", "--top", "9"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            at(root, kReportHead + "Analyzed 4 SQL files\n"
                                   "\n"
                                   "Top risks:\n"
                                   "1. 3 HIGH-risk files\n"
                                   "2. 2 files likely scan full tables\n"
                                   "3. 0 files have complex multi-join patterns\n"
                                   "4. 1 files contain CROSS JOIN or likely Cartesian behavior\n"
                                   "\n"
                                   "Severity shape:\n"
                                   "HIGH: 3 files\n"
                                   "MEDIUM: 0 files\n"
                                   "LOW: 1 files\n"
                                   "\n"
                                   "Most severe files:\n"
                                   "- ROOT/sql/keep.sql  HIGH  SELECT_STAR, MISSING_WHERE, "
                                   "FULL_TABLE_SCAN_LIKELY\n"
                                   "- ROOT/sql/staged.sql  HIGH  MISSING_WHERE, "
                                   "FULL_TABLE_SCAN_LIKELY, POSSIBLE_CARTESIAN_JOIN\n"
                                   "- ROOT/sql/sub/caf\xC3\xA9.sql  HIGH  SELECT_STAR\n"
                                   "- ROOT/sql/sub/untracked.sql  UNKNOWN\n"
                                   "\n"
                                   "Warnings:\n"
                                   "- 2 FULL_TABLE_SCAN_LIKELY\n"
                                   "- 2 MISSING_WHERE\n"
                                   "- 1 POSSIBLE_CARTESIAN_JOIN\n"
                                   "- 2 SELECT_STAR\n"));
}

TEST_F(AnalyzeChanged, FromASubdirectoryAndBetweenRevisions) {
  const auto root = repo.root();
  auto top_files = [](const std::string& out) {
    auto start = out.find("Most severe files:\n");
    return start == std::string::npos ? out : out.substr(start, out.find("\nWarnings:") - start);
  };
  // Staged and unstaged paths come from git relative to the top, untracked ones relative to
  // the working directory; both must land on the files below sql/sub.
  RunResult sub = analyze(root / "sql/sub", {".", "--changed-only"});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(top_files(sub.out), at(root,
                                   "Most severe files:\n"
                                   "- ROOT/sql/sub/caf\xC3\xA9.sql  HIGH  SELECT_STAR\n"
                                   "- ROOT/sql/sub/untracked.sql  UNKNOWN\n"));

  RunResult between = analyze(root / "sql", {".", "--changed-only", "--changed-base", "base"});
  EXPECT_EQ(between.status, 0) << between.err;
  EXPECT_EQ(top_files(between.out),
            at(root,
               "Most severe files:\n"
               "- ROOT/sql/committed.sql  HIGH  SELECT_STAR, MISSING_WHERE, "
               "FULL_TABLE_SCAN_LIKELY\n"));

  // Without --changed-only the base is ignored and the whole directory is walked.
  RunResult walked = analyze(root, {"sql", "--changed-base", "base", "--top", "0"});
  EXPECT_EQ(walked.status, 0) << walked.err;
  EXPECT_NE(walked.out.find("Analyzed 7 SQL files\n"), std::string::npos) << walked.out;
}

TEST_F(AnalyzeChanged, GitFailuresEndTheRun) {
  const std::string outside_complaint =
      repo.complaint({"diff", "--name-only", "--diff-filter=ACMRTUXB"}, repo.outside());
  const std::string revision_complaint = repo.diff_complaint("no-such..HEAD");
  TempDir empty_bin;
  struct Case {
    std::string setup;
    std::filesystem::path cwd;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"outside any repository",
       repo.outside(),
       {".", "--changed-only"},
       "Error: git diff failed for changed-only mode: " + outside_complaint + "\n"},
      {"a base that does not exist",
       repo.root(),
       {".", "--changed-only", "--changed-base", "no-such"},
       "Error: git diff failed for changed-only mode: " + revision_complaint + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    RunResult result = analyze(c.cwd, c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }

  // Without git on the search path.
  RunOptions options = repo.run_options();
  options.env["PATH"] = empty_bin.path().string();
  RunResult no_git = run_program(MARBLETON_BINARY, {"analyze", ".", "--changed-only"}, options);
  EXPECT_EQ(no_git.status, 1);
  EXPECT_EQ(no_git.out, "");
  EXPECT_EQ(no_git.err,
            "Error: failed to run git diff for changed-only mode: No such file or directory\n");

  // A git that dies by a signal: the signal is the reason.
  write_script(empty_bin.path() / "git", "kill -SEGV $$\n");
  RunResult crashed = run_program(MARBLETON_BINARY, {"analyze", ".", "--changed-only"}, options);
  EXPECT_EQ(crashed.status, 1);
  EXPECT_EQ(crashed.out, "");
  EXPECT_EQ(crashed.err,
            "Error: git diff failed for changed-only mode: killed by signal 11 (Segmentation "
            "fault)\n");
}

}  // namespace
}  // namespace marbleton::testing
