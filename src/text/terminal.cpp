#include "text/terminal.h"

#include "text/utf8.h"

namespace marbleton::text {

namespace {

bool is_c1(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9f;
}

// Which control characters a walk escapes: those that act on a terminal, or also the line
// feeds, tabs and line-ending carriage returns that would split or shift a one-line form.
enum class Keep { line_breaks, nothing };

bool is_escaped_c0(std::string_view text, std::size_t at, Keep keep) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte >= 0x20) {
    return false;
  }
  if (keep == Keep::nothing) {
    return true;
  }
  if (byte == '\n' || byte == '\t') {
    return false;
  }
  return !(byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069),
// three bytes each, starting at `at`: a terminal, an editor or a web page shows the text after
// one in another order than it is read, so that a file name or a message can look like another
// one ("Trojan Source").
bool is_bidi_control(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xe2) {
    return false;
  }
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  return (second == 0x80 && third >= 0xaa && third <= 0xae) ||
         (second == 0x81 && third >= 0xa6 && third <= 0xa9);
}

// Walks `text` character by character, calling `on_escape` for each byte range to escape and
// `on_plain` for each one passed. C0 controls are single bytes. A C1 control (U+0080 to U+009F)
// is escaped whole, both bytes of its UTF-8 form, since terminals act on it as on the C0 sequence
// it abbreviates (U+009B starts a control sequence like ESC [). A lone byte of that range outside
// any well-formed character is escaped too: a terminal set to an 8-bit character set takes it as
// the same control. The bidirectional controls are escaped whole too.
template <typename Escape, typename Plain>
void walk(std::string_view text, Keep keep, Escape on_escape, Plain on_plain) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (is_escaped_c0(text, i, keep)) {
        on_escape(i, 1);
      } else {
        on_plain(i, 1);
      }
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(text, i);
    if (step.valid) {
      if ((byte == 0xc2 && is_c1(static_cast<unsigned char>(text[i + 1]))) ||
          (step.length == 3 && is_bidi_control(text, i))) {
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

std::string escaped(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  walk(
      text, keep,
      [&](std::size_t at, std::size_t length) {
        for (std::size_t k = at; k < at + length; ++k) {
          append_hex_escape(out, static_cast<unsigned char>(text[k]));
        }
      },
      [&](std::size_t at, std::size_t length) { out.append(text.substr(at, length)); });
  return out;
}

}  // namespace

bool has_terminal_controls(std::string_view text) {
  bool found = false;
  walk(
      text, Keep::line_breaks, [&](std::size_t, std::size_t) { found = true; },
      [](std::size_t, std::size_t) {});
  return found;
}

void append_hex_escape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0f];
}

std::string escape_terminal_controls(std::string_view text) {
  return escaped(text, Keep::line_breaks);
}

std::string escape_line_controls(std::string_view text) {
  return escaped(text, Keep::nothing);
}

std::string escape_json_controls(std::string json) {
  // Outside strings JSON holds only ASCII, so every such character stands in a string, where
  // "\uXXXX" is the same character to a reader.
  std::string out;
  bool any = false;
  walk(
      json, Keep::line_breaks,
      [&](std::size_t at, std::size_t length) {
        if (!any) {
          out.reserve(json.size() + 16);
          out.append(json, 0, at);
          any = true;
        }
        const auto byte = static_cast<unsigned char>(json[at]);
        unsigned code = byte;
        if (length == 2) {
          code = ((byte & 0x1fU) << 6) | (static_cast<unsigned char>(json[at + 1]) & 0x3fU);
        } else if (length == 3) {
          code = ((byte & 0x0fU) << 12) |
                 ((static_cast<unsigned char>(json[at + 1]) & 0x3fU) << 6) |
                 (static_cast<unsigned char>(json[at + 2]) & 0x3fU);
        }
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
          out += kHex[(code >> shift) & 0xfU];
        }
      },
      [&](std::size_t at, std::size_t length) {
        if (any) {
          out.append(json, at, length);
        }
      });
  return any ? out : json;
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
