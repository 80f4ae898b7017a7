#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The view of a query that the precise tables and lineage share: its statements as the lexer
// cut them, each reduced to the tokens that carry meaning, with every parenthesis paired.
namespace marbleton::insights::precise {

enum class Kind {
  word,    // keyword or bare identifier
  quoted,  // quoted identifier: "x", `x`, [x]
  string,  // string literal of any form
  number,
  symbol,               // operator or punctuation, one token per operator
  template_expression,  // "{{ ... }}": stands where a name or a value would
  other,
};

struct Tok {
  Kind kind = Kind::other;
  std::string_view text;  // a view into the query text
};

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

struct Statement {
  std::vector<Tok> toks;
  // For a "(" its ")" and for a ")" its "(", or kNoMatch when it has none.
  std::vector<std::size_t> match;
};

// The statements of `sql` without comments, white space and the template blocks that do not
// stand for a value ("{% %}", "{# #}"). Statements left empty are dropped. Linear; never fails.
std::vector<Statement> significant_statements(std::string_view sql);

// True when `tok` is a word equal to `lower_word` ignoring ASCII case. Inline: the readers ask
// it many times per token.
inline bool is_word(const Tok& tok, std::string_view lower_word) {
  if (tok.kind != Kind::word || tok.text.size() != lower_word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    const char c = tok.text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower_word[i]) {
      return false;
    }
  }
  return true;
}
// True when `tok` is the symbol `symbol`.
inline bool is_symbol(const Tok& tok, std::string_view symbol) {
  return tok.kind == Kind::symbol && tok.text == symbol;
}
// True for a word or a quoted identifier.
inline bool is_name(const Tok& tok) {
  return tok.kind == Kind::word || tok.kind == Kind::quoted;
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

}  // namespace marbleton::insights::precise
