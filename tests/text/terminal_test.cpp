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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(escape_terminal_controls(c.input), c.output);
    EXPECT_EQ(has_terminal_controls(c.input), c.input != c.output);
  }
}

}  // namespace
}  // namespace marbleton::text
