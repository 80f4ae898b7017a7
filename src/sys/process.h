#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"

namespace marbleton::sys {

// Most bytes of a child's two outputs together that are kept; a child writing more is ended.
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{256} << 20;

struct ProcessOptions {
  // The child and every process in its group are ended when it runs longer; none: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // Variables set for the child on top of the inherited environment (replacing any of the same
  // name). Values travel only in the child's environment, never in its argument list.
  std::map<std::string, std::string> environment;
  // Past this many bytes of output (both streams together) the child is ended.
  std::size_t output_limit = kDefaultOutputLimit;
  // When this process is stopped by a signal or the time limit passes, the child alone first
  // gets SIGINT, as a terminal's Ctrl-C would send it (psql then asks the server to cancel its
  // query), and the grace period to exit on its own before its group is ended.
  bool interrupt_child_first = false;
};

// How long `git` and `aws` may run, the same as the model providers' HTTP calls.
inline constexpr std::chrono::milliseconds kToolTimeLimit = std::chrono::minutes(10);
// The options `git` and `aws` run with: a hung one (a lock, a credential prompt, an unreachable
// endpoint) must not hold a CI job forever.
inline ProcessOptions tool_process_options() {
  ProcessOptions options;
  options.time_limit = kToolTimeLimit;
  return options;
}

struct ProcessOutput {
  // The exit code; absent when the child was ended by a signal.
  std::optional<int> exit_code;
  // The signal that ended the child, when it did not exit normally.
  std::optional<int> signal;
  std::string stdout_text;
  std::string stderr_text;
  // Set when the runner ended the child itself: why ("timed out after 10 minutes", ...).
  std::optional<std::string> stopped;

  bool success() const { return !stopped && exit_code && *exit_code == 0; }
  // Why the child failed, for messages: its standard error (lossy UTF-8, trimmed), preceded by
  // the runner's own reason or by "killed by signal 11 (Segmentation fault)" when there is one,
  // joined with ": ".
  std::string failure_reason() const;
};

// Starts argv[0] (looked up on PATH) with the given arguments, never through a shell, in a
// process group of its own. The child inherits the working directory and the environment (plus
// `options.environment`), reads an empty standard input, and has both outputs captured.
// The child's whole group is ended (SIGTERM, then SIGKILL after a grace period) and `stopped`
// says why when the time limit passes, when the output passes its limit, when the child stops
// waiting for terminal input, or when this process receives SIGINT, SIGTERM, SIGHUP or SIGQUIT
// meanwhile (see `interrupt_child_first`).
// Fails only when the child cannot be started, with the system's description (for example "No
// such file or directory"), or when waiting for it fails.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

// A size for messages: "32 MiB" when `bytes` is a whole number of mebibytes, else "{n} bytes".
std::string describe_size(std::size_t bytes);

// How the rest of the program starts children, so tests can stand in for them.
using ProcessRunner = std::function<Result<ProcessOutput>(const std::vector<std::string>& argv,
                                                          const ProcessOptions& options)>;

}  // namespace marbleton::sys
