#pragma once

#include <string>
#include <string_view>

namespace marbleton::text {

// `text` with every C0 control character other than line feed and tab written as "\xNN" (two
// lower-case hex digits), so that text from outside (SQL, plans, a child's error output, a
// model's answer) cannot move the cursor, clear a terminal or overwrite a line already shown.
// A carriage return directly before a line feed is kept: CRLF line ends overwrite nothing.
// C1 control characters (U+0080 to U+009F) are written the same way, each byte of their UTF-8
// form ("\xc2\x9b"), and so is a lone byte 0x80 to 0x9F outside any character; and so are the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which
// make a terminal show text in another order than it is read. Everything else, other multi-byte
// UTF-8 characters and other invalid bytes included, passes through unchanged.
std::string escape_terminal_controls(std::string_view text);

// The same for text that must stay on one line (a file name in a one-line form): line feeds,
// tabs and every carriage return are written "\xNN" as well.
std::string escape_line_controls(std::string_view text);

// `json` (a document as a JSON writer wrote it) with every character that
// `escape_terminal_controls` would escape written as a "\uXXXX" escape instead, so that the
// document reads back the same and reaches a terminal unchanged. JSON writers escape C0 controls
// in strings themselves but pass C1 and bidirectional controls as they are.
std::string escape_json_controls(std::string json);

// Appends `byte` written as "\xNN" (two lower-case hex digits), so that every escaped byte in the
// output reads the same; which bytes need it is each caller's own rule.
void append_hex_escape(std::string& out, unsigned char byte);

// True when `escape_terminal_controls` would change `text`.
bool has_terminal_controls(std::string_view text);

// `bytes` with every byte that is not part of a well-formed UTF-8 character written as "\xNN";
// well-formed text comes back unchanged. How file names that are not valid UTF-8 are shown:
// unlike a lossy conversion, two different names never look alike.
std::string escape_invalid_utf8(std::string_view bytes);

}  // namespace marbleton::text
