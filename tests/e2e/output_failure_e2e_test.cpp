#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

// Runs the binary through a shell that first applies `setup` (a redirection or a limit), the
// way a CI script might start it.
RunResult run_through_shell(const std::string& setup, const std::vector<std::string>& args,
                            RunOptions options) {
  std::vector<std::string> shell_args = {"-c", setup + "\nexec \"$@\"", "sh", MARBLETON_BINARY};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run_program("/bin/sh", shell_args, options);
}

// Runs the binary with its standard output redirected by `redirection` (">/dev/full", ">&-"):
// the shell's own output is redirected first, and the binary inherits it.
RunResult run_with_stdout(const std::string& redirection, const std::vector<std::string>& args,
                          RunOptions options) {
  return run_through_shell("exec " + redirection, args, std::move(options));
}

// A result that cannot be written is a failed run, whatever the command's own status would have
// been (guard's 2 for a blocked query included): CI must not read "passed" from an empty log.
TEST(OutputFailureEndToEnd, AFailedWriteOfTheResultFailsTheRun) {
  TempDir dir;
  dir.write("q.sql", "select * from orders\n");
  dir.write("sql/a.sql", "select id from a where id = 1\n");
  RunOptions options;
  options.cwd = dir.path();
  const std::vector<std::vector<std::string>> commands = {
      {"--static-only", "--sql", "select 1"},
      {"--static-only", "--fail-on", "low", "--file", "q.sql"},
      {"--static-only", "--json", "--dir", "sql"},
      {"guard", "q.sql", "--max-risk", "low"},
      {"risk", "q.sql", "--json"},
      {"tables", "q.sql"},
      {"analyze", "sql"},
      {"--help"},
  };
  struct Target {
    std::string redirection;
    std::string reason;
  };
  const Target targets[] = {
      {">/dev/full", "No space left on device"},
      {">&-", "Bad file descriptor"},
  };
  for (const auto& target : targets) {
    for (const auto& args : commands) {
      SCOPED_TRACE(target.redirection + " " + args.front() + " " + args.back());
      const RunResult result = run_with_stdout(target.redirection, args, options);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "Error: failed to write output: " + target.reason + "\n");
    }
  }
}

TEST(OutputFailureEndToEnd, PrReviewKeepsNoGateStatusWhenItsReportIsLost) {
  GitRepo repo;
  repo.write("sql/a.sql", "select 1\n");
  repo.commit("base");
  repo.git({"tag", "base"});
  repo.write("sql/a.sql", "select * from a cross join b order by 1\n");
  repo.commit("head");
  const RunOptions options = repo.run_options();
  for (const char* form : {"--ci", "--markdown", "--json"}) {
    SCOPED_TRACE(form);
    const RunResult result = run_with_stdout(
        ">/dev/full", {"--dialect", "athena", "pr-review", "--base", "base", form}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: failed to write output: No space left on device\n");
  }
}

// Under a memory limit, an input too large to analyse ends the run with an error and status 1,
// not with an abort and a core dump.
TEST(OutputFailureEndToEnd, RunningOutOfMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  TempDir dir;
  std::string sql;
  sql.reserve(24u << 20);
  while (sql.size() < (24u << 20)) {
    sql += "select a, b from t join u on a = b where c = 1;\n";
  }
  dir.write("big.sql", sql);
  dir.write("q.sql", "select a from t\n");
  RunOptions options;
  options.cwd = dir.path();
  // lineage and explain hold reports that grow with the query; tables keeps only the names, so it
  // fits in the limit however long the query is.
  for (const char* command : {"lineage", "explain"}) {
    SCOPED_TRACE(command);
    // 128 MiB of address space: a small query runs in far less.
    const RunResult small = run_through_shell("ulimit -v 131072", {command, "q.sql"}, options);
    EXPECT_EQ(small.status, 0) << small.err;
    const RunResult result = run_through_shell("ulimit -v 131072", {command, "big.sql"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: out of memory\n");
  }
#endif
}

}  // namespace
}  // namespace marbleton::testing
