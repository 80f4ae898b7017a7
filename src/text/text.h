#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text toolkit every heuristic shares. Nothing here parses SQL: it folds ASCII case, probes
// substrings, splits at white space and trims characters. All operations are linear in their
// input and never fail. Positions and lengths are byte counts.
namespace marbleton::text {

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

using Tokens = std::vector<std::string_view>;
// The maximal runs of non-white-space characters, as views into `text`.
Tokens sql_tokens(std::string_view text);
bool has_token(const Tokens& tokens, std::string_view word);
bool has_token_pair(const Tokens& tokens, std::string_view first, std::string_view second);

// The tokens joined by single spaces.
std::string collapse_whitespace(std::string_view text);
// Without leading and trailing Unicode white space; a view into `text`.
std::string_view trim(std::string_view text);
// Without leading and trailing characters from `set` (ASCII bytes); a view into `text`.
std::string_view trim_chars(std::string_view text, std::string_view set);

// Split at line feeds; a CR directly before a LF goes with it; no extra line after a final LF.
std::vector<std::string_view> lines(std::string_view text);
std::string join(const std::vector<std::string>& items, std::string_view separator);

// The text without -- line comments (their line feed kept) and /* block */ comments.
// Quotes are not recognised; an unterminated comment swallows the rest.
std::string strip_sql_comments(std::string_view text);

// True when the lowered text contains "sum(", "count(", "avg(", "min(" or "max(".
bool is_aggregate_expression(std::string_view text);

}  // namespace marbleton::text
