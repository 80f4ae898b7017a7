#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "report/records.h"

// Shared by the libFuzzer targets: each target feeds one reader of outside input and checks
// what must hold whatever the input (no crash, no undefined behaviour, the documented shape of
// the result). A broken promise aborts, which libFuzzer reports with the input that caused it.
namespace marbleton::fuzz {

inline void require(bool holds, std::string_view what) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

// One of the four severities, from a byte of the input.
inline report::Severity severity_of(std::uint8_t n) {
  switch (n % 4) {
    case 0:
      return report::Severity::high;
    case 1:
      return report::Severity::medium;
    case 2:
      return report::Severity::low;
    default:
      return report::Severity::unknown;
  }
}

}  // namespace marbleton::fuzz
