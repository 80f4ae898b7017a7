#include "text/terminal.h"

namespace marbleton::text {

namespace {

bool is_escaped(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte >= 0x20 || byte == '\n' || byte == '\t') {
    return false;
  }
  return !(byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

}  // namespace

bool has_terminal_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_escaped(text, i)) {
      return true;
    }
  }
  return false;
}

void append_hex_escape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0f];
}

std::string escape_terminal_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_escaped(text, i)) {
      append_hex_escape(out, static_cast<unsigned char>(text[i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace marbleton::text
