#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"

namespace marbleton::sys {

struct ProcessOutput {
  // The exit code; absent when the child was ended by a signal.
  std::optional<int> exit_code;
  // The signal that ended the child, when it did not exit normally.
  std::optional<int> signal;
  std::string stdout_text;
  std::string stderr_text;

  bool success() const { return exit_code && *exit_code == 0; }
  // "exit status: 1" or "signal: 9", for messages about a failed child.
  std::string describe_status() const;
};

// Starts argv[0] (looked up on PATH) with the given arguments, never through a shell. The child
// inherits the environment and working directory, reads an empty standard input, and has both
// of its outputs captured in full. Waits without a time limit. Fails only when the child cannot
// be started, with the system's description (for example "No such file or directory").
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

// How the rest of the program starts children, so tests can stand in for them.
using ProcessRunner = std::function<Result<ProcessOutput>(const std::vector<std::string>& argv)>;

}  // namespace marbleton::sys
