// Standard input and input files share one size cap, so `< /dev/zero` or a huge file ends the
// run with a message naming the input instead of filling the machine's memory. A sparse file
// one byte past the cap shows it without writing a gigabyte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace marbleton::testing {
namespace {

TEST(InputCapEndToEnd, StandardInputAndFilesPastOneGibibyteAreRefused) {
  TempDir dir;
  const std::filesystem::path big = dir.write("big.sql", "");
  std::filesystem::resize_file(big, (std::uintmax_t{1} << 30) + 1);

  // The default review's --file reports an unreadable input bare, with status 2, as for any
  // unreadable --file.
  struct Case {
    std::vector<std::string> args;
    bool from_stdin;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"simulate", "-"}, true, 1, "Error: standard input is larger than 1073741824 bytes\n"},
      {{"--static-only", "--file", "-"},
       true,
       2,
       "standard input is larger than 1073741824 bytes\n"},
      {{"check", "-"},
       true,
       1,
       "Error: failed to read -: standard input is larger than 1073741824 bytes\n"},
      {{"tables", "big.sql"}, false, 1, "Error: big.sql is larger than 1073741824 bytes\n"},
      {{"--static-only", "--file", "big.sql"},
       false,
       2,
       "big.sql is larger than 1073741824 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    RunOptions options;
    options.cwd = dir.path();
    if (c.from_stdin) {
      options.stdin_file = big;
    }
    const RunResult result = run_marbleton(c.args, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace marbleton::testing
