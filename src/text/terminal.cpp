#include "text/terminal.h"

#include "text/utf8.h"

namespace marbleton::text {

namespace {

bool is_c1(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9f;
}

bool is_escaped_c0(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte >= 0x20 || byte == '\n' || byte == '\t') {
    return false;
  }
  return !(byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

// Walks `text` character by character, calling `on_escape` for each byte range to escape and
// `on_plain` for each one passed. C0 controls are single bytes. A C1 control (U+0080 to U+009F)
// is escaped whole, both bytes of its UTF-8 form, since terminals act on it as on the C0 sequence
// it abbreviates (U+009B starts a control sequence like ESC [). A lone byte of that range outside
// any well-formed character is escaped too: a terminal set to an 8-bit character set takes it as
// the same control.
template <typename Escape, typename Plain>
void walk(std::string_view text, Escape on_escape, Plain on_plain) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (is_escaped_c0(text, i)) {
        on_escape(i, 1);
      } else {
        on_plain(i, 1);
      }
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(text, i);
    if (step.valid) {
      if (byte == 0xc2 && is_c1(static_cast<unsigned char>(text[i + 1]))) {
        on_escape(i, step.length);
      } else {
        on_plain(i, step.length);
      }
    } else {
      for (std::size_t k = i; k < i + step.length; ++k) {
        if (is_c1(static_cast<unsigned char>(text[k]))) {
          on_escape(k, 1);
        } else {
          on_plain(k, 1);
        }
      }
    }
    i += step.length;
  }
}

}  // namespace

bool has_terminal_controls(std::string_view text) {
  bool found = false;
  walk(
      text, [&](std::size_t, std::size_t) { found = true; }, [](std::size_t, std::size_t) {});
  return found;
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
  walk(
      text,
      [&](std::size_t at, std::size_t length) {
        for (std::size_t k = at; k < at + length; ++k) {
          append_hex_escape(out, static_cast<unsigned char>(text[k]));
        }
      },
      [&](std::size_t at, std::size_t length) { out.append(text.substr(at, length)); });
  return out;
}

std::string escape_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      for (std::size_t k = i; k < i + step.length; ++k) {
        append_hex_escape(out, static_cast<unsigned char>(bytes[k]));
      }
    }
    i += step.length;
  }
  return out;
}

}  // namespace marbleton::text
