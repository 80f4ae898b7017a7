#pragma once

#include <array>
#include <cstddef>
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
enum class Quoting { common, postgres };

struct Token {
  TokenKind kind;
  std::string_view text;  // a view into the lexed text
  std::size_t offset;     // byte offset of the first byte
  std::size_t line;       // 1-based
  std::size_t column;     // 1-based, counted in characters (UTF-8 sequences count once)
};

namespace detail {

// Byte classes, looked up once per byte in the hot loops.
enum : unsigned char {
  kWordStart = 1,
  kWordChar = 2,
  kSpace = 4,
  kUnicodeSpaceLead = 8,
  kAsciiWordChar = 16,
  kAsciiWordStart = 32,
};

constexpr std::array<unsigned char, 256> make_byte_classes() {
  std::array<unsigned char, 256> classes{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    if (start) {
      classes[c] |= kWordStart | kWordChar;
    }
    if ((c >= '0' && c <= '9') || c == '$') {
      classes[c] |= kWordChar;
    }
    if (c < 0x80 && (classes[c] & kWordChar) != 0) {
      classes[c] |= kAsciiWordChar;
    }
    if (c < 0x80 && start) {
      classes[c] |= kAsciiWordStart;
    }
  }
  for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) {
    classes[c] |= kSpace;
  }
  // Lead bytes of the multi-byte Unicode white space characters (U+0085, U+00A0, U+1680,
  // U+2000 to U+205F, U+3000): only these need a closer look.
  for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) {
    classes[c] |= kUnicodeSpaceLead;
  }
  return classes;
}

inline constexpr std::array<unsigned char, 256> kByteClasses = make_byte_classes();

}  // namespace detail

// The tokens of `sql` one at a time, for callers that must not hold them all (a query of many
// megabytes has millions of tokens). Views point into the text given to the constructor.
class TokenStream {
 public:
  explicit TokenStream(std::string_view sql, Quoting quoting = Quoting::common);

  // The next token, or false at the end of the text. Most tokens of a query are ASCII words
  // and single punctuation bytes between ASCII white space: those are read here, where the
  // caller's loop can inline them; everything else goes to the full scanner.
  bool next(Token& token) {
    using detail::kByteClasses;
    const std::size_t size = sql_.size();
    std::size_t pos = pos_;
    unsigned char c = 0;
    while (pos < size) {
      c = static_cast<unsigned char>(sql_[pos]);
      if ((kByteClasses[c] & detail::kSpace) == 0) {
        break;
      }
      if (c == '\n') {
        ++line_;
        column_origin_ = pos + 1;
      }
      ++pos;
    }
    pos_ = pos;
    if (pos >= size) {
      return false;
    }
    TokenKind kind;
    std::size_t end = pos + 1;
    if ((kByteClasses[c] & detail::kAsciiWordStart) != 0) {
      while (end < size && (kByteClasses[static_cast<unsigned char>(sql_[end])] &
                            detail::kAsciiWordChar) != 0) {
        ++end;
      }
      // A word running on beyond ASCII, or touching a quote or '&' (a prefixed string, U&''),
      // may be more than a plain word.
      if (end < size) {
        const auto stop = static_cast<unsigned char>(sql_[end]);
        if (stop >= 0x80 || stop == '\'' || stop == '"' || stop == '`' || stop == '&') {
          return next_scanned(token);
        }
      }
      kind = TokenKind::word;
    } else if (c == '(' || c == ')' || c == ',' || c == ';' ||
               (c == '.' && !(end < size && sql_[end] >= '0' && sql_[end] <= '9'))) {
      kind = TokenKind::punct;
    } else {
      return next_scanned(token);
    }
    token = Token{kind, std::string_view(sql_.data() + pos, end - pos), pos, line_,
                  pos + 1 - column_origin_};
    last_kind_ = kind;
    pos_ = end;
    last_end_ = end;
    return true;
  }

 private:
  struct Scanner;
  // The token at pos_ (white space before it already skipped, but for Unicode white space),
  // read by the full scanner.
  bool next_scanned(Token& token);

  std::string_view sql_;
  bool postgres_ = false;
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
};

// The tokens of `sql`, white space dropped; in the common reading a leading byte order mark is
// dropped too. Unterminated strings, quoted identifiers, comments and template blocks run to the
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
