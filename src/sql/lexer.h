#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A SQL lexer that never fails: one pass, linear time, no recursion. It knows enough of the
// common dialects (PostgreSQL, BigQuery, Athena/Trino, Snowflake, dbt's Jinja) to tell words
// from strings, quoted identifiers, comments and template blocks; it does not parse.
namespace marbleton::sql {

enum class TokenKind {
  word,               // keyword or identifier as written; also placeholders like $1
  quoted_identifier,  // "x", `x` or [x], quotes included
  // '...', E'...', N'...', B'...', X'...', R'...', $tag$...$tag$; 'it\'s', '''...''' and
  // """...""" where the standard reading would leave a letter touching the closing quote
  string,
  number,   // 12, 1.5, .5, 1e-3, 0x1F
  op,       // operators, one character or a known multi-character one (<=, ::, ||)
  punct,    // ( ) , ; . [ ]
  comment,  // -- to the line feed or carriage return (excluded), /* */ nested as PostgreSQL does
  template_block,  // {{ ... }}, {% ... %}, {# ... #}, opaque
};

// How quotes, comments and white space are read. `common` knows every dialect above at once;
// `postgres` reads exactly as PostgreSQL's server does, for callers that must agree with it on
// where a statement ends: "--" comments end at a line feed or a carriage return; E'' strings
// take backslash escapes, U&'' strings are strings of their own, N'', B'' and X'' are standard
// strings and R'' is a name followed by one; dollar-quote tags may hold non-ASCII letters; only
// ASCII white space separates tokens (other bytes from 0x80 are letters); backquotes, square
// brackets and braces are operator bytes, never quotes or template blocks.
// `postgres_backslash_strings` is the server's reading after SET standard_conforming_strings = off:
// a backslash in a plain '...' literal escapes the next byte, as in E''.
enum class Quoting { common, postgres, postgres_backslash_strings };

// Where a "--" comment that starts at `from` ends: at the first line feed or carriage return after
// it (excluded), as the server reads it, or at the end of the text. The one definition the lexer
// and every prefilter that skips comments share, so that none of them reads a comment on past a
// line end the server sees.
std::size_t line_comment_end(std::string_view sql, std::size_t from);

struct Token {
  TokenKind kind;
  std::string_view text;  // a view into the lexed text
  std::size_t offset;     // byte offset of the first byte
  std::size_t line;       // 1-based
  std::size_t column;     // 1-based, counted in characters (UTF-8 sequences count once)
};

enum class Keyword;  // sql/keywords.h

namespace detail {

// Which of 64 bytes from `base` are ASCII word characters, ASCII white space and line feeds: bit
// i describes byte base + i, and bytes past the end of the text are none of them. The lexer finds
// where white space and words end from these by shifting and counting bits instead of a loop over
// the bytes, whose exit the processor would mispredict at nearly every token, words and gaps
// being of all lengths.
struct ByteMasks {
  static constexpr std::size_t kWidth = 64;
  bool loaded = false;
  std::size_t base = 0;
  std::uint64_t word = 0;
  std::uint64_t space = 0;
  std::uint64_t newline = 0;

  bool covers(std::size_t at) const { return loaded && at - base < kWidth; }
};

}  // namespace detail

// A token with what readers that visit every token ask of it, worked out while it is read.
struct ClassifiedToken {
  Token token;
  Keyword keyword;  // the keyword a word spells; Keyword::none for every other token
  char punct;       // the byte of a punctuation token; '\0' for every other token
};

// The tokens of `sql` one at a time, for callers that must not hold them all (a query of many
// megabytes has millions of tokens). Views point into the text given to the constructor.
class TokenStream {
 public:
  explicit TokenStream(std::string_view sql, Quoting quoting = Quoting::common);

  // The next token, or false at the end of the text.
  bool next(Token& token) { return read(&token, 1) == 1; }

  // The next tokens, up to `capacity` of them, into `out`; fewer only at the end of the text.
  // For callers that visit every token: most tokens of a query (ASCII words, punctuation, numbers,
  // one-byte operators between ASCII white space) are read in one tight loop, and only the others
  // go to the full scanner.
  std::size_t read(Token* out, std::size_t capacity);
  // The same, each token classified as it is read.
  std::size_t read(ClassifiedToken* out, std::size_t capacity);

 private:
  struct Scanner;
  template <typename Out>
  std::size_t read_tokens(Out* out, std::size_t capacity);
  // The token at pos_ or after it, read by the full scanner.
  bool next_scanned(Token& token);

  std::string_view sql_;
  bool postgres_ = false;
  bool backslash_strings_ = false;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // The column of offset `pos_` is `pos_ + 1 - column_origin_`: the origin is the offset where
  // the line starts plus the bytes on the line so far that do not count as columns (UTF-8
  // continuation bytes, the rest of a multi-byte space, a byte order mark). Keeping the origin
  // instead of the column leaves nothing to count while moving over ASCII.
  std::size_t column_origin_ = 0;
  std::size_t no_bracket_close_before_ = 0;
  // Set once no ''' (or """) closes after some point: none closes after any later one either.
  std::array<bool, 2> no_triple_close_{};
  // The previous token, for telling [x] from a subscript.
  TokenKind last_kind_ = TokenKind::punct;
  std::size_t last_end_ = 0;
  detail::ByteMasks masks_;
};

// The tokens of `sql`, white space dropped; a leading byte order mark is dropped too, in either
// reading. Unterminated strings, quoted identifiers, comments and template blocks run to the
// end of the text. Bytes that start nothing known become one-byte op tokens, so every
// non-white-space byte belongs to exactly one token.
std::vector<Token> lex(std::string_view sql, Quoting quoting = Quoting::common);

// A statement as a token index range [begin, end), the terminating ';' not included.
struct TokenRange {
  std::size_t begin;
  std::size_t end;
};

// Splits at ';' punct tokens (semicolons inside strings, comments and the like are not tokens
// of their own). Statements holding nothing but comments are left out. For callers that hold the
// whole token list already; the precise readers cut statements with significant_statements.
std::vector<TokenRange> split_statements(const std::vector<Token>& tokens);

// True when `token` is a word equal to `keyword` ignoring ASCII case; `keyword` is lower case.
bool is_keyword(const Token& token, std::string_view keyword);

}  // namespace marbleton::sql
