#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace marbleton::testing {
namespace {

// Every file a user names is read only when it is a regular file. A named pipe without a writer
// would hang the run and /dev/zero would fill memory; both are refused at once, by name.
TEST(SpecialFilesEndToEnd, EveryNamedFileMustBeARegularFile) {
  TempDir dir;
  dir.write("q.sql", "select * from orders\n");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  RunOptions options;
  options.cwd = dir.path();
  const std::string pipe = "pipe is a named pipe, not a regular file";
  const std::string zero = "/dev/zero is a character device, not a regular file";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--static-only", "--file", "pipe"}, 2, pipe + "\n"},
      {{"--static-only", "--file", "/dev/zero"}, 2, zero + "\n"},
      {{"tables", "pipe"}, 1, "Error: " + pipe + "\n"},
      {{"lineage", "/dev/zero"}, 1, "Error: " + zero + "\n"},
      {{"risk", "pipe"}, 1, "Error: " + pipe + "\n"},
      {{"guard", "pipe"}, 1, "Error: " + pipe + "\n"},
      {{"simulate", "/dev/zero"}, 1, "Error: " + zero + "\n"},
      {{"--stats-file", "pipe", "risk", "q.sql"},
       1,
       "Error: failed to read stats file pipe: " + pipe + "\n"},
      {{"--stats-file", "/dev/zero", "risk", "q.sql"},
       1,
       "Error: failed to read stats file /dev/zero: " + zero + "\n"},
      {{"--config", "pipe", "tables", "q.sql"}, 1, "Error: " + pipe + "\n"},
      {{"pg-explain", "--file", "pipe"}, 1, "Error: failed to read pipe: " + pipe + "\n"},
      {{"pg-explain", "--file", "/dev/zero"}, 1, "Error: failed to read /dev/zero: " + zero + "\n"},
      {{"pg-explain-run", "--file", "pipe"}, 1, "Error: failed to read pipe: " + pipe + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult result = run_marbleton(c.args, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace marbleton::testing
