#pragma once

#include <string>
#include <string_view>

namespace marbleton::text {

// `text` with every C0 control character other than line feed and tab written as "\xNN" (two
// lower-case hex digits), so that text from outside (SQL, plans, a child's error output, a
// model's answer) cannot move the cursor, clear a terminal or overwrite a line already shown.
// A carriage return directly before a line feed is kept: CRLF line ends overwrite nothing.
// Everything else, bytes of multi-byte UTF-8 characters included, passes through unchanged.
std::string escape_terminal_controls(std::string_view text);

// Appends `byte` written as "\xNN" (two lower-case hex digits), so that every escaped byte in the
// output reads the same; which bytes need it is each caller's own rule.
void append_hex_escape(std::string& out, unsigned char byte);

// True when `escape_terminal_controls` would change `text`.
bool has_terminal_controls(std::string_view text);

}  // namespace marbleton::text
