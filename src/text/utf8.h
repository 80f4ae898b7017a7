#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one place that knows the well-formed UTF-8 byte sequences (the table of the Unicode
// standard: no overlongs, no surrogates, nothing above U+10FFFF).
namespace marbleton::text {

// One step through `bytes` from `at` (which must be inside): a well-formed sequence of `length`
// bytes, or, when `valid` is false, the maximal ill-formed subpart of `length` bytes (at least
// one) that a single U+FFFD stands for.
struct Utf8Step {
  std::size_t length = 0;
  bool valid = false;
};
Utf8Step utf8_step(std::string_view bytes, std::size_t at);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD (the Unicode
// standard's recommended practice); well-formed text comes back unchanged. For showing
// child-process output, parser messages and file names that need not be valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

}  // namespace marbleton::text
