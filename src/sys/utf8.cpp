#include "sys/utf8.h"

namespace marbleton::sys {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) {
        lo = 0xA0;
      } else if (c == 0xED) {
        hi = 0x9F;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) {
        lo = 0x90;
      } else if (c == 0xF4) {
        hi = 0x8F;
      }
    }
    // Count how many bytes of the sequence are well formed; a short count marks the maximal
    // subpart that one replacement character stands for.
    std::size_t good = len == 0 ? 0 : 1;
    if (good == 1 && i + 1 < n && s[i + 1] >= lo && s[i + 1] <= hi) {
      good = 2;
      while (good < len && i + good < n && s[i + good] >= 0x80 && s[i + good] <= 0xBF) {
        ++good;
      }
    }
    if (len != 0 && good == len) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    out.append(kReplacement);
    i += good == 0 ? 1 : good;
  }
  return out;
}

}  // namespace marbleton::sys
