#include "text/terminal.h"

#include <gtest/gtest.h>

namespace marbleton::text {
namespace {

TEST(EscapeTerminalControls, Cases) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text\twith a tab\n", "plain text\twith a tab\n"},
      {"\x1b[2J\x1b[HRisk level: LOW", "\\x1b[2J\\x1b[HRisk level: LOW"},
      {"line\rRisk level: LOW\n", "line\\x0dRisk level: LOW\n"},
      // A carriage return that ends a line overwrites nothing.
      {"select 1\r\nfrom t\r\n", "select 1\r\nfrom t\r\n"},
      {"end\r", "end\\x0d"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x07\x08\x0b\x0c\x1f", "\\x01\\x07\\x08\\x0b\\x0c\\x1f"},
      // DEL, bytes of multi-byte characters and invalid bytes pass unchanged.
      {"\x7f caf\xC3\xA9 \xFF", "\x7f caf\xC3\xA9 \xFF"},
      // C1 controls: U+009B (CSI) and U+0085 (NEL) whole, and a lone C1 byte outside any
      // character; U+00A0 and U+0100 are no controls.
      {"\xC2\x9B"
       "2J ok",
       "\\xc2\\x9b"
       "2J ok"},
      {"a\xC2\x85"
       "b \xC2\x80\xC2\x9F",
       "a\\xc2\\x85"
       "b \\xc2\\x80\\xc2\\x9f"},
      {"\x9B"
       "2J \xE2\x9B",
       "\\x9b"
       "2J \xE2\\x9b"},
      {"\xC2\xA0 \xC4\x80", "\xC2\xA0 \xC4\x80"},
      // The bidirectional embeddings, overrides and isolates; their neighbours U+2029, U+202F,
      // U+2065 and U+206A pass. A cut-off override is no character: only its lone 0x80 is
      // escaped, as a C1 byte.
      {"a\xE2\x80\xAE"
       "b\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9",
       "a\\xe2\\x80\\xae"
       "b\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA \xE2\x80",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA \xE2\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(escape_terminal_controls(c.input), c.output);
    EXPECT_EQ(has_terminal_controls(c.input), c.input != c.output);
  }
}

TEST(EscapeLineControls, EscapesLineBreaksAndTabsToo) {
  EXPECT_EQ(escape_line_controls("a\nb\tc\r\nd"), "a\\x0ab\\x09c\\x0d\\x0ad");
  EXPECT_EQ(escape_line_controls("x\xE2\x80\xAEy \x1b caf\xC3\xA9"),
            "x\\xe2\\x80\\xaey \\x1b caf\xC3\xA9");
}

// JSON with C1 or bidirectional controls in its strings gets "\u" escapes, which read back as
// the same characters, so that the terminal escaping finds nothing left to change.
TEST(EscapeJsonControls, WritesUnicodeEscapes) {
  const std::string json = "{\"p\": \"x\xE2\x80\xAEy\xC2\x85z caf\xC3\xA9\"}\n";
  const std::string escaped = escape_json_controls(json);
  EXPECT_EQ(escaped, "{\"p\": \"x\\u202ey\\u0085z caf\xC3\xA9\"}\n");
  EXPECT_FALSE(has_terminal_controls(escaped));
  EXPECT_EQ(escape_json_controls("{\"a\": 1}\n"), "{\"a\": 1}\n");
}

TEST(EscapeInvalidUtf8, KeepsCharactersAndEscapesOtherBytes) {
  EXPECT_EQ(escape_invalid_utf8(""), "");
  EXPECT_EQ(escape_invalid_utf8("plain\x01 caf\xC3\xA9"), "plain\x01 caf\xC3\xA9");
  EXPECT_EQ(escape_invalid_utf8("a\xFF"
                                "b\xC3"),
            "a\\xff"
            "b\\xc3");
  EXPECT_EQ(escape_invalid_utf8("\xED\xA0\x80"), "\\xed\\xa0\\x80");  // a surrogate
}

}  // namespace
}  // namespace marbleton::text
