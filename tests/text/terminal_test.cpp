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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(escape_terminal_controls(c.input), c.output);
    EXPECT_EQ(has_terminal_controls(c.input), c.input != c.output);
  }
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
