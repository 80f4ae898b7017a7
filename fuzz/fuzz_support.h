#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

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

}  // namespace marbleton::fuzz
