#include "sys/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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
  EXPECT_EQ(output->failure_reason(), "killed by signal 9 (Killed)");
}

TEST(ProcessOutput, FailureReason) {
  struct Case {
    const char* name;
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string stderr_text;
    std::optional<std::string> stopped;
    std::string reason;
  };
  const Case cases[] = {
      {"exit status: the trimmed standard error", 1, std::nullopt, "\n fatal: no \xFF\n",
       std::nullopt, "fatal: no \xEF\xBF\xBD"},
      {"exit status, silent", 2, std::nullopt, "", std::nullopt, ""},
      {"a signal, silent", std::nullopt, 11, "", std::nullopt,
       "killed by signal 11 (Segmentation fault)"},
      {"a signal after a complaint", std::nullopt, 6, "assertion failed\n", std::nullopt,
       "killed by signal 6 (Aborted): assertion failed"},
      {"ended by the runner", std::nullopt, 15, "", "timed out after 10 minutes",
       "timed out after 10 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOutput output;
    output.exit_code = c.exit_code;
    output.signal = c.signal;
    output.stderr_text = c.stderr_text;
    output.stopped = c.stopped;
    EXPECT_EQ(output.failure_reason(), c.reason);
  }
}

// True when `pid` has ended (gone, or a zombie nobody has reaped yet). A signal is delivered
// after kill() returns, so the process gets a few seconds to act on it.
bool ended(const std::string& pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      return true;
    }
    auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The first line of `text`, where the children below print a background process's id.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(RunProcess, EndsTheWholeGroupAtTheTimeLimit) {
  ProcessOptions options;
  options.time_limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto output = run_process({"sh", "-c", "sleep 30 & echo $!; wait"}, options);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(output->stopped, "timed out after 300 ms");
  EXPECT_FALSE(output->success());
  EXPECT_EQ(output->failure_reason(), "timed out after 300 ms");
  EXPECT_TRUE(ended(first_line(output->stdout_text))) << output->stdout_text;
}

TEST(RunProcess, EndsAChildPastTheOutputLimit) {
  ProcessOptions options;
  options.output_limit = std::size_t{1} << 20;
  auto output = run_process({"yes"}, options);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stopped, "output exceeded 1 MiB");
  EXPECT_EQ(output->stdout_text.size() + output->stderr_text.size(), options.output_limit);
  EXPECT_FALSE(output->success());
}

TEST(RunProcess, EndsAChildThatStopsForTerminalInput) {
  ProcessOptions options;
  options.time_limit = std::chrono::seconds(20);
  auto output = run_process({"sh", "-c", "kill -TTIN $$; echo resumed"}, options);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stopped,
            "stopped waiting for terminal input (signal 21 (Stopped (tty input)))");
  EXPECT_EQ(output->stdout_text, "");
}

// SIGINT, SIGTERM, SIGHUP or SIGQUIT to this process while a child runs ends the child's group,
// and this process goes on to report it instead of dying with the child left behind.
TEST(RunProcess, EndsTheGroupWhenThisProcessIsInterrupted) {
  const std::pair<const char*, const char*> signals[] = {{"INT", "2 (Interrupt)"},
                                                         {"TERM", "15 (Terminated)"},
                                                         {"HUP", "1 (Hangup)"},
                                                         {"QUIT", "3 (Quit)"}};
  for (const auto& [name, described] : signals) {
    SCOPED_TRACE(name);
    auto output = run_process(
        {"sh", "-c", std::string("sleep 30 & echo $!; kill -") + name + " $PPID; wait"});
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->stopped, std::string("interrupted by signal ") + described);
    EXPECT_TRUE(ended(first_line(output->stdout_text))) << output->stdout_text;
  }
  // The usual dispositions are back once the child is gone.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction now {};
    ASSERT_EQ(::sigaction(signal_number, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << signal_number;
  }
}

// With interrupt_child_first the child alone gets SIGINT and may wind down on its own (psql
// cancels its query); what it leaves in its group is ended afterwards, and a child that
// ignores SIGINT is ended after the grace period.
TEST(RunProcess, InterruptsTheChildFirstWhenAsked) {
  ProcessOptions options;
  options.interrupt_child_first = true;
  auto output = run_process({"sh", "-c",
                             "trap 'echo cancelled; exit 7' INT; sleep 30 & echo $!; "
                             "kill -TERM $PPID; wait"},
                            options);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stopped, "interrupted by signal 15 (Terminated)");
  EXPECT_EQ(output->exit_code, 7);
  EXPECT_NE(output->stdout_text.find("\ncancelled\n"), std::string::npos) << output->stdout_text;
  EXPECT_TRUE(ended(first_line(output->stdout_text))) << output->stdout_text;

  output = run_process(
      {"sh", "-c", "trap '' INT; echo $$; kill -HUP $PPID; while :; do sleep 1; done"}, options);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stopped, "interrupted by signal 1 (Hangup)");
  EXPECT_EQ(output->signal, SIGTERM);
  EXPECT_TRUE(ended(first_line(output->stdout_text))) << output->stdout_text;
}

TEST(RunProcess, RunsInAProcessGroupOfItsOwn) {
  auto output = run_process({"sh", "-c", "ps -o pgid= -p $$"});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_NE(std::stoi(output->stdout_text), static_cast<int>(::getpgrp()));
}

TEST(RunProcess, SetsExtraVariablesForTheChildOnly) {
  ProcessOptions options;
  options.environment = {{"MARBLETON_TEST_SECRET", "s3cret"}, {"HOME", "/elsewhere"}};
  auto output =
      run_process({"sh", "-c", "printf '%s|%s' \"$MARBLETON_TEST_SECRET\" \"$HOME\""}, options);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->stdout_text, "s3cret|/elsewhere");
  EXPECT_EQ(::getenv("MARBLETON_TEST_SECRET"), nullptr);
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
