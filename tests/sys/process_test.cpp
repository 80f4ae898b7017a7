#include "sys/process.h"

#include <gtest/gtest.h>

namespace marbleton::sys {
namespace {

TEST(RunProcess, CapturesBothOutputsAndTheExitCode) {
  auto output = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stdout_text, "out");
  EXPECT_EQ(output->stderr_text, "err");
  EXPECT_EQ(output->exit_code, 3);
  EXPECT_FALSE(output->signal);
  EXPECT_FALSE(output->success());
  EXPECT_EQ(output->describe_status(), "exit status: 3");
}

TEST(RunProcess, ArgumentsReachTheChildVerbatim) {
  auto output = run_process({"printf", "%s|%s", "a b;'c' $HOME", ""});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stdout_text, "a b;'c' $HOME|");
  EXPECT_TRUE(output->success());
}

TEST(RunProcess, StandardInputIsEmpty) {
  // With an inherited terminal or pipe `cat` would wait; an empty input ends it at once.
  auto output = run_process({"sh", "-c", "cat; wc -c"});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stdout_text, "0\n");
}

TEST(RunProcess, ReadsLargeOutputsOnBothStreamsWithoutDeadlock) {
  // Far more than a pipe holds, on standard error first: reading one stream to its end before
  // the other would block both processes.
  auto output = run_process({"sh", "-c",
                             "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; "
                             "head -c 1000000 /dev/zero >&2"});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stdout_text.size(), 2000000u);
  EXPECT_EQ(output->stderr_text.size(), 4000000u);
  EXPECT_TRUE(output->success());
}

TEST(RunProcess, ReportsASignal) {
  auto output = run_process({"sh", "-c", "printf partial; kill -9 $$"});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stdout_text, "partial");
  EXPECT_FALSE(output->exit_code);
  EXPECT_EQ(output->signal, 9);
  EXPECT_FALSE(output->success());
  EXPECT_EQ(output->describe_status(), "signal: 9");
}

TEST(RunProcess, FailsWhenTheProgramCannotStart) {
  auto output = run_process({"marbleton-no-such-program-here"});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message, "No such file or directory");

  output = run_process({"/dev/null"});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message, "Permission denied");

  output = run_process({});
  ASSERT_FALSE(output);
}

}  // namespace
}  // namespace marbleton::sys
