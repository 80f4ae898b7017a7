#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sys/environment.h"
#include "sys/process.h"

// main/: the entry point, the run driver and one file per command family. Top floor: may
// include every module.
namespace marbleton {

// Runs one command line to completion and returns the exit status: 0 done, 1 an error or a
// tripped --fail-on / pr-review gate, 2 a usage error, unusable default-review input, or a
// guard FAIL. Results go to `out`, errors and notices to `err`.
int run(const std::vector<std::string>& argv, const sys::EnvMap& env,
        const sys::ProcessRunner& run_process, std::ostream& out, std::ostream& err);

// The program's entry: the real environment and child processes. Results are written to the
// file descriptor `out_fd` once the command has finished; a failed write ends the run with
// "Error: failed to write output: {reason}" and status 1. Running out of memory ends it with
// "Error: out of memory" and status 1 instead of an abort.
int run(int argc, char** argv, int out_fd, std::ostream& err);

}  // namespace marbleton
