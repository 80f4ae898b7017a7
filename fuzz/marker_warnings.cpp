// The warnings of suppression markers, both analyses, on any text: in text order, each at a
// line and column that exist in the text and point at the "marbleton" of its marker (in any
// letter case); the precise analysis warns only of markers inside what the lexer reads as a
// comment or a template comment. As standard error shows them, one line per warning whatever the
// file name holds, with no control character left.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/suppress.h"
#include "fuzz_support.h"
#include "sql/lexer.h"
#include "text/terminal.h"
#include "text/text.h"

namespace {

using namespace marbleton;

// Every character of `sql` as (line, column, byte offset), counted from the start in one walk
// (a leading byte order mark is no character): the reference the placement of the warnings must
// match. In (line, column) order.
std::vector<std::array<std::size_t, 3>> places_of(std::string_view sql) {
  std::vector<std::array<std::size_t, 3>> out;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = sql.starts_with("\xEF\xBB\xBF") ? 3 : 0; i < sql.size(); ++i) {
    const auto byte = static_cast<unsigned char>(sql[i]);
    if ((byte & 0xC0) == 0x80) {
      continue;
    }
    out.push_back({line, column, i});
    if (sql[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return out;
}

// The byte offset of a 1-based line and character column, or npos when the text has no such
// place.
std::size_t offset_of(const std::vector<std::array<std::size_t, 3>>& places, std::size_t line,
                      std::size_t column) {
  const std::array<std::size_t, 3> key{line, column, 0};
  const auto it = std::lower_bound(places.begin(), places.end(), key);
  if (it == places.end() || (*it)[0] != line || (*it)[1] != column) {
    return std::string_view::npos;
  }
  return (*it)[2];
}

// The byte ranges of the comments and template comments of `sql`, in order.
std::vector<std::pair<std::size_t, std::size_t>> comments_of(std::string_view sql) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const sql::Token& token : sql::lex(sql)) {
    if (token.kind == sql::TokenKind::comment ||
        (token.kind == sql::TokenKind::template_block && token.text.starts_with("{#"))) {
      out.emplace_back(token.offset, token.offset + token.text.size());
    }
  }
  return out;
}

bool inside(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t at,
            std::size_t length) {
  for (const auto& [begin, end] : ranges) {
    if (begin <= at && at + length <= end) {
      return true;
    }
  }
  return false;
}

std::size_t count_lines(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    n += c == '\n' ? 1 : 0;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string where = input.ConsumeRandomLengthString(32);
  const std::string sql = input.ConsumeRemainingBytesAsString();

  std::vector<std::pair<std::size_t, std::size_t>> comments;
  std::vector<std::array<std::size_t, 3>> places;
  bool lexed = false;
  for (const auto kind : {analyzer::Analysis::text, analyzer::Analysis::precise}) {
    const auto warnings = analyzer::marker_warnings(sql, kind);
    std::pair<std::size_t, std::size_t> last{0, 0};
    for (const auto& warning : warnings) {
      const std::pair place{warning.line, warning.column};
      fuzz::require(place >= last, "warnings in text order");
      last = place;
      if (places.empty()) {
        places = places_of(sql);
      }
      const std::size_t at = offset_of(places, warning.line, warning.column);
      fuzz::require(at != std::string_view::npos, "a warning's place is in the text");
      fuzz::require(
          text::equals_ascii_ignoring_case(std::string_view(sql).substr(at, 9), "marbleton"),
          "a warning points at its marker");
      fuzz::require(!warning.message.empty(), "a warning says what is wrong");
      if (kind == analyzer::Analysis::precise) {
        if (!lexed) {
          comments = comments_of(sql);
          lexed = true;
        }
        fuzz::require(inside(comments, at, 9), "the precise analysis warns of comments only");
      }
    }
    const std::string shown = analyzer::marker_warning_text(where, sql, kind);
    fuzz::require(count_lines(shown) == warnings.size(), "one line per warning");
    fuzz::require(!text::has_terminal_controls(shown), "no control character reaches the terminal");
  }
  return 0;
}
