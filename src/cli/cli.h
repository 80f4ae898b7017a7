#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args.h"

namespace marbleton::cli {

// What the command line asked for when it does not yield `Args`: help to print on standard
// output (exit 0), or a usage error to print on standard error (exit 2). `text` is complete,
// ending with a line feed.
struct ParseExit {
  int status = 2;
  std::string text;
};

// The program's version, as --version prints it.
std::string_view program_version();

// Parses the process arguments (argv[0] is the program path, shown in usage lines). Pure: it
// prints nothing and reads nothing but its argument.
std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv);

}  // namespace marbleton::cli
