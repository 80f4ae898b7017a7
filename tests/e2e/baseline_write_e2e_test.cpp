// --write-baseline as a CI job runs it, in a real git repository whose contents a contributor
// chose: the baseline never goes through a symbolic link the repository carries, and a write
// that cannot finish leaves the old baseline whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

// The names in `dir` that start with `prefix` (temporary files left next to a baseline).
std::vector<std::string> names_starting(const std::filesystem::path& dir,
                                        const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class BaselineWrite : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) const {
    return run_marbleton(args, repo_.run_options());
  }
  GitRepo repo_;
};

TEST_F(BaselineWrite, RefusesSymbolicLinksCommittedToTheRepository) {
  const std::filesystem::path outside = repo_.outside();
  const std::filesystem::path victim = outside / "victim";
  std::ofstream(victim, std::ios::binary) << "precious\n";
  repo_.write("q.sql", "select * from orders\n");
  const std::filesystem::path root = repo_.root();
  std::filesystem::create_symlink(victim, root / "baseline.json");
  std::filesystem::create_symlink(outside / "created", root / "dangling.json");
  std::filesystem::create_directory_symlink(outside, root / "ci");
  repo_.commit("links");
  ASSERT_EQ(repo_.git({"ls-files", "-s", "baseline.json"}).substr(0, 6), "120000");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--dir", ".", "--write-baseline", "baseline.json"},
       "Error: failed to write baseline baseline.json: baseline.json is a symbolic link; refusing "
       "to write through it\n"},
      {{"analyze", ".", "--write-baseline", "dangling.json"},
       "Error: failed to write baseline dangling.json: dangling.json is a symbolic link; refusing "
       "to write through it\n"},
      {{"--dir", ".", "--write-baseline", "ci/victim"},
       "Error: failed to write baseline ci/victim: ci is a symbolic link, not a directory; "
       "refusing to write through it\n"},
      {{"pr-review", "--base", "HEAD", "--write-baseline", "ci/baseline.json"},
       "No changed SQL files under .\n"
       "Error: failed to write baseline ci/baseline.json: ci is a symbolic link, not a "
       "directory; refusing to write through it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside / "created")));
  EXPECT_EQ(names_starting(outside, ""), std::vector<std::string>{"victim"});
  EXPECT_TRUE(std::filesystem::is_symlink(root / "baseline.json"));
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "");
}

// A file size limit cuts the write off (as a full disk would): the run fails, naming the
// system's reason, and the old baseline is still there, whole, with no temporary file beside it.
TEST_F(BaselineWrite, ACutOffWriteLeavesTheOldBaseline) {
  const std::filesystem::path prlimit = find_on_path("prlimit");
  if (prlimit.empty()) {
    GTEST_SKIP() << "prlimit (util-linux) is not installed";
  }
  repo_.write("q.sql", "select * from orders\n");
  repo_.commit("one query");
  ASSERT_EQ(run({"--dir", ".", "--write-baseline", "baseline.json"}).status, 0);
  const std::string old = read_file(repo_.root() / "baseline.json");
  ASSERT_LT(old.size(), 1024u);

  for (int i = 0; i < 20; ++i) {
    repo_.write("more/q" + std::to_string(i) + ".sql", "select * from t cross join u\n");
  }
  RunOptions options = repo_.run_options();
  const RunResult cut = run_program(
      prlimit.string(),
      {"--fsize=1024", "--", MARBLETON_BINARY, "--dir", ".", "--write-baseline", "baseline.json"},
      options);
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "");
  EXPECT_EQ(cut.err, "Error: failed to write baseline baseline.json: File too large\n");
  EXPECT_EQ(read_file(repo_.root() / "baseline.json"), old);
  EXPECT_EQ(names_starting(repo_.root(), ".baseline"), std::vector<std::string>{});

  // Without the limit the same run replaces it.
  const RunResult whole = run({"--dir", ".", "--write-baseline", "baseline.json"});
  EXPECT_EQ(whole.status, 0);
  EXPECT_GT(read_file(repo_.root() / "baseline.json").size(), 1024u);
}

}  // namespace
}  // namespace marbleton::testing
