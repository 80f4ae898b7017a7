#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The statements of a query as the baseline and the per-statement suppression see them: where
// each starts and ends, and a hash of its normalised text, which ordinary edits around it leave
// alone. Linear, never fails.
namespace marbleton::sql {

// 1-based line and character column, as the lexer counts them.
struct TextPoint {
  std::size_t line = 0;
  std::size_t column = 0;

  auto operator<=>(const TextPoint&) const = default;
};

struct StatementSpan {
  // The statement's first token that is not a comment.
  TextPoint start;
  // Its terminating ';', or its last token when the text ends without one.
  TextPoint end;
  // The byte offsets of the same two tokens (`end_offset` one past the end).
  std::size_t start_offset = 0;
  std::size_t end_offset = 0;
  // FNV-1a over the normalised text: comments dropped, tokens joined by one space, words (which
  // hold the keywords and the unquoted names, both case-insensitive in SQL) in lower case.
  std::uint64_t hash = 0;
};

// The statements of `sql` in order; statements holding nothing but comments are left out.
std::vector<StatementSpan> statement_spans(std::string_view sql);

// The index of the statement that holds `point`: the first whose end is not before it (a
// point in the comments between two statements belongs to the next). The last statement for a
// point after every statement; 0 when there is none.
std::size_t statement_at(const std::vector<StatementSpan>& spans, TextPoint point);

}  // namespace marbleton::sql
