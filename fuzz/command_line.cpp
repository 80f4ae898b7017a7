// The command line: arguments separated by NUL bytes in the input, after the program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  std::vector<std::string> argv{"marbleton"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) {
    argv.push_back(std::move(current));
  }
  const auto parsed = cli::parse_args(argv);
  if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    fuzz::require(exit->status == 0 || exit->status == 2, "help exits 0, a usage error 2");
    fuzz::require(exit->text.ends_with("\n"), "the message ends with a line feed");
  }
  return 0;
}
