#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sql/lexer.h"
#include "text/text.h"

// The view of a query that the precise readers share: its statements as the lexer cut them, each
// reduced to the tokens that carry meaning, with every parenthesis paired, and the names those
// tokens spell.
namespace marbleton::sql {

// A token that carries meaning, in the lexer's kinds: never a comment, and a template block only
// when it is an expression ("{{ ... }}", standing where a name or a value would). Its place in
// the query is its view's: `position_in` gives the line and column.
struct Tok {
  TokenKind kind = TokenKind::word;
  std::string_view text;  // a view into the query text
};

// The 1-based line and column (in characters) where `tok` starts in `sql`, the text it views.
text::LineColumn position_in(std::string_view sql, const Tok& tok);

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

struct Statement {
  std::vector<Tok> toks;
  // The reading it was cut with, for a reader of the SQL it holds in a string (a routine's body).
  Quoting quoting = Quoting::common;
  // For a "(" its ")" and for a ")" its "(", or kNoMatch when it has none.
  std::vector<std::size_t> match;
};

// The statements of `sql` without comments, white space and the template blocks that do not
// stand for a value ("{% %}", "{# #}"), read with `quoting`. Statements left empty are dropped.
// Linear; never fails.
std::vector<Statement> significant_statements(std::string_view sql,
                                              Quoting quoting = Quoting::common);

// True when `tok` is a word equal to `lower_word` ignoring ASCII case.
inline bool is_word(const Tok& tok, std::string_view lower_word) {
  return tok.kind == TokenKind::word && text::equals_ascii_ignoring_case(tok.text, lower_word);
}
// True when `tok` is a word equal to one of `lower_words` ignoring ASCII case.
inline bool is_one_of(const Tok& tok, std::initializer_list<std::string_view> lower_words) {
  return std::any_of(lower_words.begin(), lower_words.end(),
                     [&](std::string_view word) { return is_word(tok, word); });
}
// True when `tok` is the symbol `symbol`.
inline bool is_symbol(const Tok& tok, std::string_view symbol) {
  return (tok.kind == TokenKind::punct || tok.kind == TokenKind::op) && tok.text == symbol;
}
// True for a word or a quoted identifier.
inline bool is_name(const Tok& tok) {
  return tok.kind == TokenKind::word || tok.kind == TokenKind::quoted_identifier;
}
// The identifier a word or quoted identifier names: quotes removed (doubled closing quotes
// undone) and ASCII letters lowered.
std::string name_of(const Tok& tok);

// The tokens [first, last) written back as text: one space where the query had white space or
// a comment between two tokens, nothing where they touched. `rewrite(i, out)` may append its own
// text for token i to `out` and return true; otherwise the token is copied as written.
template <typename Rewrite>
std::string render(const Statement& statement, std::size_t first, std::size_t last,
                   Rewrite rewrite) {
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    const Tok& tok = statement.toks[i];
    if (i > first) {
      const Tok& before = statement.toks[i - 1];
      if (before.text.data() + before.text.size() != tok.text.data()) {
        out.push_back(' ');
      }
    }
    if (!rewrite(i, out)) {
      out.append(tok.text);
    }
  }
  return out;
}

// The tokens [first, last) written back as text, each as written.
inline std::string render(const Statement& statement, std::size_t first, std::size_t last) {
  return render(statement, first, last, [](std::size_t, std::string&) { return false; });
}

// The statements of a query as the baseline and the per-statement suppression see them: where
// each starts and ends, and a hash of its normalised text, which ordinary edits around it leave
// alone. Unlike `significant_statements` these keep the template blocks that stand for no value:
// a changed "{% if %}" changes what the statement does.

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
  // The byte offset of its first token that is not a template comment ("{# #}"), or
  // `end_offset` when it holds nothing else: where its own text starts for a reader that takes
  // template comments for comments, as the suppression markers do.
  std::size_t code_offset = 0;
  // FNV-1a over the normalised text: comments dropped, tokens joined by one space, words (which
  // hold the keywords and the unquoted names, both case-insensitive in SQL) in lower case.
  std::uint64_t hash = 0;
};

// The statements of `sql` in order, read with `quoting`; statements holding nothing but comments
// are left out.
std::vector<StatementSpan> statement_spans(std::string_view sql, Quoting quoting = Quoting::common);

// The index of the statement that holds `point`: the first whose end is not before it (a
// point in the comments between two statements belongs to the next). The last statement for a
// point after every statement; 0 when there is none.
std::size_t statement_at(const std::vector<StatementSpan>& spans, TextPoint point);

}  // namespace marbleton::sql
