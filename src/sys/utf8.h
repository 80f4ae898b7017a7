#pragma once

#include <string>
#include <string_view>

namespace marbleton::sys {

// `bytes` as UTF-8 text: every maximal ill-formed subsequence (in the sense of the Unicode
// standard's recommended practice) becomes one U+FFFD; well-formed text comes back unchanged.
// For showing child-process output and file names that need not be valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

}  // namespace marbleton::sys
