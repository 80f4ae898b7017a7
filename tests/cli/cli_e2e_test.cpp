#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton::testing {
namespace {

constexpr const char* kHint = "For more information, try '--help'.\n";

TEST(CommandLineEndToEnd, UsageErrorsGoToStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--fail-on", "HIGH"},
       std::string("error: invalid value 'HIGH' for '--fail-on <FAIL_ON>'\n"
                   "  [possible values: low, medium, high]\n\n") +
           kHint},
      {{"simulate", "q.sql", "--limit", "-5"},
       std::string("error: invalid value '-5' for '--limit <LIMIT>': invalid digit found in "
                   "string\n\n") +
           kHint},
      {{"lineage", "q.sql", "--static-only"},
       std::string("error: unexpected argument '--static-only' found\n\n"
                   "Usage: marbleton lineage [OPTIONS] <FILE>\n\n") +
           kHint},
      {{"pr-review", "--base", "main", "--markdown", "--ci"},
       std::string("error: the argument '--markdown' cannot be used with '--ci'\n\n"
                   "Usage: marbleton pr-review --base <BASE> --markdown\n\n") +
           kHint},
      {{"pg-explain"},
       std::string("error: the following required arguments were not provided:\n"
                   "  --file <FILE>\n\nUsage: marbleton pg-explain --file <FILE>\n\n") +
           kHint},
      {{"--sql", "\xff"},
       std::string("error: invalid UTF-8 was detected in one or more arguments\n\n"
                   "Usage: marbleton [OPTIONS] [COMMAND]\n\n") +
           kHint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult result = run_marbleton(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(CommandLineEndToEnd, HelpGoesToStandardOutputWithStatusZero) {
  const RunResult top = run_marbleton({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_NE(top.out.find("\n\nUsage: marbleton [OPTIONS] [COMMAND]\n\nCommands:\n"),
            std::string::npos)
      << top.out;

  const RunResult risk = run_marbleton({"help", "risk"});
  EXPECT_EQ(risk.status, 0);
  EXPECT_EQ(risk.err, "");
  EXPECT_TRUE(
      risk.out.starts_with("Rate a query's risk from its findings and estimated scan\n\n"
                           "Usage: marbleton risk [OPTIONS] <FILE>\n"))
      << risk.out;
  EXPECT_EQ(run_marbleton({"risk", "-h"}).out, risk.out);
}

// The command line is settled before the configuration file is looked at: a broken
// marbleton.toml in the working directory changes neither usage errors nor help.
TEST(CommandLineEndToEnd, ParsingDoesNotReadTheConfigurationFile) {
  TempDir dir;
  dir.write("marbleton.toml", "this is [not toml\n");
  RunOptions options;
  options.cwd = dir.path();

  // A command line that parses does reach the broken file.
  const RunResult parsed = run_marbleton({"--sql", "select 1", "--static-only"}, options);
  EXPECT_EQ(parsed.status, 1);
  EXPECT_TRUE(parsed.err.starts_with("Error: ")) << parsed.err;

  const RunResult error = run_marbleton({"risk"}, options);
  EXPECT_EQ(error.status, 2);
  EXPECT_EQ(error.err, std::string("error: the following required arguments were not provided:\n"
                                   "  <FILE>\n\nUsage: marbleton risk <FILE>\n\n") +
                           kHint);

  const RunResult conflict =
      run_marbleton({"--config", "missing.toml", "--scan-bytes", "1", "--scan-tb", "1"}, options);
  EXPECT_EQ(conflict.status, 2);
  EXPECT_TRUE(conflict.err.starts_with("error: the argument '--scan-bytes <SCAN_BYTES>'"))
      << conflict.err;

  const RunResult help = run_marbleton({"help"}, options);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace marbleton::testing
