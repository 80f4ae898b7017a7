#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Plain text helpers with no SQL in them: ASCII case folding, substring probes, white-space
// splits, trims, lines and joins. All operations are linear in their input and never fail.
// Positions and lengths are byte counts. Ground floor: includes nothing of ours but text/.
namespace marbleton::text {

// `c` lowered if it is 'A'..'Z'; every other byte unchanged.
inline char lower_ascii_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// True when `text` is `lower_word` (written in lower case) with any ASCII letters in any case.
// Inline: the SQL readers ask it many times per token.
inline bool equals_ascii_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower_ascii_char(text[i]) != lower_word[i]) {
      return false;
    }
  }
  return true;
}
// A copy with bytes 'A'..'Z' lowered; every other byte unchanged, so positions carry over.
std::string lower_ascii(std::string_view text);
// A copy with bytes 'a'..'z' raised; every other byte unchanged.
std::string upper_ascii(std::string_view text);

// True when `needle` occurs in `text` (case-sensitive).
bool contains(std::string_view text, std::string_view needle);
// Non-overlapping occurrences of `needle`, scanning left to right.
std::size_t count_matches(std::string_view text, std::string_view needle);

// True when the code point starting at `text[pos]` has the Unicode White_Space property;
// `length` receives its byte length (0 when it is not white space).
bool whitespace_at(std::string_view text, std::size_t pos, std::size_t& length);
// True for the ASCII white space the Unicode property includes (tab, LF, VT, FF, CR, space).
inline bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The word (maximal run of non-white-space characters) that starts at or after byte `pos`: its
// first byte and the byte after it; both are text.size() when no word is left.
std::pair<std::size_t, std::size_t> next_word(std::string_view text, std::size_t pos);
// The maximal runs of non-white-space characters, as views into `text`.
std::vector<std::string_view> split_whitespace(std::string_view text);
// The white-space-separated words joined by single spaces.
std::string collapse_whitespace(std::string_view text);
// Without leading and trailing Unicode white space; a view into `text`.
std::string_view trim(std::string_view text);
// Without leading and trailing characters from `set` (ASCII bytes); a view into `text`.
std::string_view trim_chars(std::string_view text, std::string_view set);

// The UTF-8 byte order mark, which some editors write at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The 1-based line and column of byte `offset` (at most text.size()). Lines end at line feeds;
// the column counts UTF-8 characters, so a continuation byte never starts one; a byte order mark
// at the start of the text counts as none.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};
LineColumn line_column_at(std::string_view text, std::size_t offset);

// The lines and columns of offsets of one text asked for in increasing order, counted as
// line_column_at counts them, in one walk over the text: each costs the bytes since the one
// before, so placing every finding of a large file stays linear. An offset before the previous
// one is counted from the start again.
class LineColumnWalk {
 public:
  explicit LineColumnWalk(std::string_view text);
  LineColumn at(std::size_t offset);

 private:
  std::string_view text_;
  std::size_t start_;  // where counting starts: after a byte order mark
  std::size_t pos_;
  LineColumn here_;
};

// Split at line feeds; a CR directly before a LF goes with it; no extra line after a final LF.
std::vector<std::string_view> lines(std::string_view text);
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace marbleton::text
