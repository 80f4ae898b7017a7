#include "sql/lexer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sql/keywords.h"
#include "text/text.h"

namespace marbleton::sql {
namespace {

// Byte classes, looked up once per byte in the hot loops.
enum : unsigned char {
  kWordStart = 1,
  kWordChar = 2,
  kSpace = 4,
  kUnicodeSpaceLead = 8,
  kAsciiWordChar = 16,
  kAsciiWordStart = 32,
  kWordStop = 64,  // ends an ASCII word that may be more: a quote, '&', a byte from 0x80
};

constexpr std::array<unsigned char, 256> make_classes() {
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
  for (unsigned c = 0x80; c < 256; ++c) {
    classes[c] |= kWordStop;
  }
  for (unsigned char c : {'\'', '"', '`', '&'}) {
    classes[c] |= kWordStop;
  }
  // Lead bytes of the multi-byte Unicode white space characters (U+0085, U+00A0, U+1680,
  // U+2000 to U+205F, U+3000): only these need the closer look of text::whitespace_at.
  for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) {
    classes[c] |= kUnicodeSpaceLead;
  }
  return classes;
}

constexpr std::array<unsigned char, 256> kClasses = make_classes();

bool is_word_start(unsigned char c) {
  return (kClasses[c] & kWordStart) != 0;
}

bool is_word_char(unsigned char c) {
  return (kClasses[c] & kWordChar) != 0;
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Where a number starting at `pos` ends: 12, 1.5, .5, 1e-3, 0x1F, 1_000. ASCII only.
std::size_t number_end(std::string_view sql, std::size_t pos) {
  auto at = [&](std::size_t i) {
    return i < sql.size() ? sql[i] : '\0';
  };
  std::size_t i = pos;
  while (i < sql.size()) {
    const auto d = static_cast<unsigned char>(sql[i]);
    if (is_digit(d) || d == '.' || d == '_' || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
      // An exponent's sign belongs to the number: 1e-3.
      if ((d == 'e' || d == 'E') && (at(i + 1) == '+' || at(i + 1) == '-') &&
          is_digit(static_cast<unsigned char>(at(i + 2)))) {
        i += 2;
      }
      // A second '.' ends the number (1..2 is a range in some dialects).
      if (d == '.' && at(i + 1) == '.') {
        break;
      }
      ++i;
      continue;
    }
    break;
  }
  return i;
}

using detail::ByteMasks;

// Describes the 64 bytes from `from` (see ByteMasks).
void load_masks(ByteMasks& masks, std::string_view sql, std::size_t from) {
  masks.loaded = true;
  masks.base = from;
  masks.word = 0;
  masks.space = 0;
  masks.newline = 0;
  std::uint64_t& word = masks.word;
  std::uint64_t& space = masks.space;
  std::uint64_t& newline = masks.newline;
  constexpr std::size_t kWidth = ByteMasks::kWidth;
  const std::size_t available = sql.size() - from;
#if defined(__SSE2__)
  if (available >= kWidth) {
    const __m128i letters = _mm_set1_epi8(25);
    const __m128i digits = _mm_set1_epi8(9);
    const __m128i controls = _mm_set1_epi8(4);
    for (std::size_t block = 0; block < kWidth; block += 16) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(sql.data() + from + block));
      // x - low <= span, unsigned: x in [low, low + span].
      auto in_range = [](__m128i x, char low, __m128i span) {
        const __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
      };
      const __m128i alpha = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', letters);
      const __m128i word_bytes = _mm_or_si128(_mm_or_si128(alpha, in_range(v, '0', digits)),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('$'))));
      // ' ' and '\t' '\n' '\v' '\f' '\r' (9 to 13).
      const __m128i space_bytes =
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, '\t', controls));
      const __m128i newline_bytes = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
      word |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(word_bytes)))
              << block;
      space |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(space_bytes)))
               << block;
      newline |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(newline_bytes)))
                 << block;
    }
    return;
  }
#endif
  const std::size_t n = available < kWidth ? available : kWidth;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(sql[from + i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((kClasses[c] & kAsciiWordChar) != 0) {
      word |= bit;
    }
    if ((kClasses[c] & kSpace) != 0) {
      space |= bit;
    }
    if (c == '\n') {
      newline |= bit;
    }
  }
}

// The end of the token at `pos`, which is no word, when it is one of the commonest, read without
// the full scanner's tests: one punctuation byte ('.' not before a digit), a number, or an
// operator byte that starts no longer operator, comment or anything else. 0 for any other token.
// Both readings agree on these.
[[gnu::always_inline]] inline std::size_t plain_end(std::string_view sql, std::size_t pos,
                                                    TokenKind& kind) {
  const std::size_t size = sql.size();
  const auto c = static_cast<unsigned char>(sql[pos]);
  auto next = [&] {
    return static_cast<unsigned char>(pos + 1 < size ? sql[pos + 1] : '\0');
  };
  switch (c) {
    case '(':
    case ')':
    case ',':
    case ';':
      kind = TokenKind::punct;
      return pos + 1;
    case '.':
      if (is_digit(next())) {
        return 0;
      }
      kind = TokenKind::punct;
      return pos + 1;
    case '*':
    case '+':
    case '%':
      kind = TokenKind::op;
      return pos + 1;
    case '=':
      if (next() == '>') {
        return 0;
      }
      kind = TokenKind::op;
      return pos + 1;
    case '<': {
      const unsigned char n = next();
      if (n == '=' || n == '>' || n == '@' || n == '<') {
        return 0;
      }
      kind = TokenKind::op;
      return pos + 1;
    }
    case '>': {
      const unsigned char n = next();
      if (n == '=' || n == '>') {
        return 0;
      }
      kind = TokenKind::op;
      return pos + 1;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      kind = TokenKind::number;
      return number_end(sql, pos);
    default:
      return 0;
  }
}

bool may_start_unicode_space(unsigned char c) {
  return (kClasses[c] & kUnicodeSpaceLead) != 0;
}

bool is_space(unsigned char c) {
  return (kClasses[c] & kSpace) != 0;
}

// Two- and three-character operators kept whole, longest first where they share a prefix.
constexpr std::array<std::string_view, 17> kLongOperators = {
    "->>", "#>>", "<=>", "<>", "<=", ">=", "!=", "||", "::",
    ":=",  "=>",  "->",  "#>", "@>", "<@", "<<", ">>",
};

}  // namespace

struct TokenStream::Scanner {
  char at(std::size_t i) const { return i < s.sql_.size() ? s.sql_[i] : '\0'; }

  // Moves to `end`, keeping line and column; columns count UTF-8 lead bytes only.
  void advance_to(std::size_t end) {
    if (end > s.sql_.size()) {
      end = s.sql_.size();
    }
    for (; s.pos_ < end; ++s.pos_) {
      const auto c = static_cast<unsigned char>(s.sql_[s.pos_]);
      if (c == '\n') {
        ++s.line_;
        s.column_origin_ = s.pos_ + 1;
      } else if ((c & 0xC0) == 0x80) {
        ++s.column_origin_;
      }
    }
  }

  // Moves to `end` over bytes known to be ASCII and no line feed: each is one column.
  void advance_ascii(std::size_t end) { s.pos_ = end; }

  // Moves past the first occurrence of `closing` at or after `from`, or to the end.
  void run_past(std::size_t from, std::string_view closing) {
    const std::size_t found = s.sql_.find(closing, from);
    advance_to(found == std::string_view::npos ? s.sql_.size() : found + closing.size());
  }

  // A quoted run whose quote is escaped by doubling it; with `backslash`, \x escapes too.
  void quoted(char quote, bool backslash) {
    std::size_t i = s.pos_ + 1;
    while (i < s.sql_.size()) {
      const char c = s.sql_[i];
      if (backslash && c == '\\') {
        i += 2;
        continue;
      }
      if (c == quote) {
        if (at(i + 1) == quote) {
          i += 2;
          continue;
        }
        advance_to(i + 1);
        return;
      }
      ++i;
    }
    advance_to(s.sql_.size());
  }

  // Where quoted(quote, false) would end a run opened at s.pos_: past its closing quote, or the
  // end of the text.
  std::size_t standard_end(char quote) const {
    std::size_t i = s.pos_ + 1;
    while (i < s.sql_.size()) {
      if (s.sql_[i] == quote) {
        if (at(i + 1) != quote) {
          return i + 1;
        }
        ++i;
      }
      ++i;
    }
    return s.sql_.size();
  }

  // A '...' string or "..." name in the common reading. Standard SQL escapes a quote by
  // doubling it; BigQuery, MySQL and Snowflake also take a backslash before it, and BigQuery
  // triple-quoted strings. The readings part where the standard one ends a run that a letter or
  // digit then touches ('it\'s', '''it's'''), which no statement writes on purpose: there the
  // dialects' reading is taken when it ends the run. Everywhere else the standard reading
  // stands. True when the run is a string, false for a quoted identifier.
  bool common_quoted(char quote) {
    const std::size_t end = standard_end(quote);
    const bool touched = end < s.sql_.size() && is_word_char(static_cast<unsigned char>(at(end)));
    if (touched) {
      const std::array<char, 3> triple = {quote, quote, quote};
      const std::string_view opener(triple.data(), triple.size());
      bool& no_close = s.no_triple_close_[quote == '"' ? 1 : 0];
      if (!no_close && s.sql_.substr(s.pos_, 3) == opener && at(s.pos_ + 3) != quote) {
        const std::size_t close = s.sql_.find(opener, s.pos_ + 3);
        if (close != std::string_view::npos) {
          advance_to(close + 3);
          return true;
        }
        no_close = true;
      }
      if (at(end - 2) == '\\') {
        quoted(quote, true);
        return quote == '\'';
      }
    }
    advance_to(end);
    return quote == '\'';
  }

  void block_comment() {
    std::size_t depth = 0;
    std::size_t i = s.pos_;
    while (i < s.sql_.size()) {
      if (s.sql_[i] == '/' && at(i + 1) == '*') {
        ++depth;
        i += 2;
      } else if (s.sql_[i] == '*' && at(i + 1) == '/') {
        i += 2;
        if (--depth == 0) {
          advance_to(i);
          return;
        }
      } else {
        ++i;
      }
    }
    advance_to(s.sql_.size());
  }

  // The length of a dollar-quote opener ($$ or $tag$) at s.pos_, or 0.
  std::size_t dollar_tag_length() const {
    std::size_t i = s.pos_ + 1;
    if (at(i) == '$') {
      return 2;
    }
    // PostgreSQL takes any byte from 0x80 in a tag, as it does in names.
    const unsigned char non_ascii_limit = s.postgres_ ? 0xFF : 0x7F;
    if (!is_word_start(static_cast<unsigned char>(at(i))) ||
        static_cast<unsigned char>(at(i)) > non_ascii_limit) {
      return 0;
    }
    while (i < s.sql_.size()) {
      const auto c = static_cast<unsigned char>(s.sql_[i]);
      if (c == '$') {
        return i + 1 - s.pos_;
      }
      if (!(is_word_start(c) || is_digit(c)) || c > non_ascii_limit) {
        return 0;
      }
      ++i;
    }
    return 0;
  }

  // [x] is a quoted identifier where a name may start; right after a name, ')' or ']' it is
  // a subscript (arr[1], ARRAY[1, 2]). It must close on its line and hold no list.
  bool bracket_identifier_at() {
    const bool touching = s.last_end_ == s.pos_ && s.pos_ > 0;
    const bool name_like = s.last_kind_ == TokenKind::word ||
                           s.last_kind_ == TokenKind::quoted_identifier ||
                           (touching && (s.sql_[s.pos_ - 1] == ')' || s.sql_[s.pos_ - 1] == ']'));
    if (touching && name_like) {
      return false;
    }
    if (s.pos_ < s.no_bracket_close_before_) {
      return false;
    }
    for (std::size_t i = s.pos_ + 1; i < s.sql_.size(); ++i) {
      const char c = s.sql_[i];
      if (c == ']') {
        return true;
      }
      // A name in brackets holds no quote, comma or bracket; an array literal may
      // (['a', 'b'], [1, 2]), whichever line it closes on.
      if (c == '\'' || c == '"' || c == ',' || c == '[') {
        return false;
      }
      if (s.sql_[i] == '\n') {
        // No '[' before this line feed can close on its line either: remember it, so a line of
        // many '[' stays linear.
        s.no_bracket_close_before_ = i;
        return false;
      }
    }
    s.no_bracket_close_before_ = s.sql_.size();
    return false;
  }

  // What PostgreSQL reads differently at a token's start: U&'' strings. Nothing (the common
  // reading goes on) elsewhere.
  std::optional<TokenKind> postgres_only(char c, char next) {
    if ((c == 'U' || c == 'u') && next == '&' && at(s.pos_ + 2) == '\'') {
      advance_ascii(s.pos_ + 2);
      quoted('\'', false);
      return TokenKind::string;
    }
    return std::nullopt;
  }

  TokenKind scan() {
    const char c = s.sql_[s.pos_];
    const char next = at(s.pos_ + 1);
    const auto uc = static_cast<unsigned char>(c);

    if (c == '-' && next == '-') {
      // A carriage return ends a comment as a line feed does, as the server reads it; a file with
      // lone CR line ends would otherwise be one comment from its first "--" on.
      advance_to(line_comment_end(s.sql_, s.pos_));
      return TokenKind::comment;
    }
    if (c == '/' && next == '*') {
      block_comment();
      return TokenKind::comment;
    }
    if (s.postgres_) {
      if (const auto kind = postgres_only(c, next)) {
        return *kind;
      }
    } else if (c == '{' && (next == '{' || next == '%' || next == '#')) {
      const char closing[] = {next == '{' ? '}' : next, '}', '\0'};
      run_past(s.pos_ + 2, closing);
      return TokenKind::template_block;
    }
    if (c == '\'' || c == '"') {
      if (s.postgres_) {
        // The server's reading: a quote is escaped only by doubling it (E'' strings are read
        // with their prefix elsewhere), and in plain strings by a backslash too once
        // standard_conforming_strings is off.
        quoted(c, c == '\'' && s.backslash_strings_);
        return c == '\'' ? TokenKind::string : TokenKind::quoted_identifier;
      }
      return common_quoted(c) ? TokenKind::string : TokenKind::quoted_identifier;
    }
    if (c == '`' && !s.postgres_) {
      quoted(c, false);
      return TokenKind::quoted_identifier;
    }
    if (c == '[' && !s.postgres_ && bracket_identifier_at()) {
      run_past(s.pos_ + 1, "]");
      return TokenKind::quoted_identifier;
    }
    if (c == '$') {
      const std::size_t tag = dollar_tag_length();
      if (tag > 0) {
        run_past(s.pos_ + tag, s.sql_.substr(s.pos_, tag));
        return TokenKind::string;
      }
      std::size_t i = s.pos_ + 1;
      while (i < s.sql_.size() && is_digit(static_cast<unsigned char>(s.sql_[i]))) {
        ++i;
      }
      if (i > s.pos_ + 1) {
        advance_to(i);
        return TokenKind::word;
      }
    }
    if (is_word_start(uc)) {
      // Prefixed strings: E'..' takes backslash escapes, the others do not (R'..' is raw).
      if (next == '\'' && (c == 'E' || c == 'e')) {
        advance_to(s.pos_ + 1);
        quoted('\'', true);
        return TokenKind::string;
      }
      if (next == '\'' && (c == 'N' || c == 'n' || c == 'B' || c == 'b' || c == 'X' || c == 'x' ||
                           ((c == 'R' || c == 'r') && !s.postgres_))) {
        advance_to(s.pos_ + 1);
        // N'' reads as a plain literal does (backslashes escape once standard strings are off);
        // bit strings never take escapes.
        quoted('\'', s.backslash_strings_ && (c == 'N' || c == 'n'));
        return TokenKind::string;
      }
      std::size_t i = s.pos_ + 1;
      // Most words are ASCII to their end: one table look-up a byte, and the closer look below
      // only from the first byte beyond ASCII.
      while (i < s.sql_.size() &&
             (kClasses[static_cast<unsigned char>(s.sql_[i])] & kAsciiWordChar) != 0) {
        ++i;
      }
      unsigned char high = uc & 0x80;
      std::size_t width = 0;
      while (i < s.sql_.size() && is_word_char(static_cast<unsigned char>(s.sql_[i]))) {
        const auto b = static_cast<unsigned char>(s.sql_[i]);
        // Unicode white space ends a word, as it separates words everywhere else (but not for
        // PostgreSQL, where every byte from 0x80 is a letter).
        if (may_start_unicode_space(b) && !s.postgres_ && text::whitespace_at(s.sql_, i, width)) {
          break;
        }
        high |= b & 0x80;
        ++i;
      }
      if (high == 0) {
        advance_ascii(i);
      } else {
        advance_to(i);
      }
      return TokenKind::word;
    }
    if (is_digit(uc) || (c == '.' && is_digit(static_cast<unsigned char>(next)))) {
      advance_ascii(number_end(s.sql_, s.pos_));
      return TokenKind::number;
    }
    if (c == '(' || c == ')' || c == ',' || c == ';' || c == '.' || c == '[' || c == ']') {
      advance_ascii(s.pos_ + 1);
      return TokenKind::punct;
    }
    // Only these bytes start a longer operator.
    const bool may_be_long = c == '-' || c == '#' || c == '<' || c == '>' || c == '!' || c == '|' ||
                             c == ':' || c == '=' || c == '@';
    for (const std::string_view op : kLongOperators) {
      if (!may_be_long) {
        break;
      }
      if (op[0] == c && s.sql_.substr(s.pos_, op.size()) == op) {
        advance_ascii(s.pos_ + op.size());
        return TokenKind::op;
      }
    }
    // One operator byte: ASCII, since every byte from 0x80 starts a word.
    advance_ascii(s.pos_ + 1);
    return TokenKind::op;
  }

  TokenStream& s;
};

TokenStream::TokenStream(std::string_view sql, Quoting quoting)
    : sql_(sql),
      postgres_(quoting != Quoting::common),
      backslash_strings_(quoting == Quoting::postgres_backslash_strings) {
  // A byte order mark leads many files saved on Windows; it is no part of the first word, and
  // no column. psql skips it at the start of a file, so the server's reading never sees it
  // either (were it there, it would be part of a name, as every byte from 0x80 is, which moves
  // no statement end).
  if (sql_.starts_with("\xEF\xBB\xBF")) {
    pos_ = 3;
    column_origin_ = 3;
  }
}

bool TokenStream::next_scanned(Token& token) {
  Scanner scanner{*this};
  const std::size_t size = sql_.size();
  while (pos_ < size) {
    const auto c = static_cast<unsigned char>(sql_[pos_]);
    if (is_space(c)) {
      if (c == '\n') {
        ++line_;
        column_origin_ = pos_ + 1;
      }
      ++pos_;
      continue;
    }
    std::size_t width = 0;
    if (may_start_unicode_space(c) && !postgres_ && text::whitespace_at(sql_, pos_, width)) {
      // One character, one column, however many bytes.
      pos_ += width;
      column_origin_ += width - 1;
      continue;
    }
    const std::size_t start = pos_;
    const std::size_t line = line_;
    const std::size_t column = start + 1 - column_origin_;
    const TokenKind kind = scanner.scan();
    token = Token{kind, std::string_view(sql_.data() + start, pos_ - start), start, line, column};
    last_kind_ = kind;
    last_end_ = pos_;
    return true;
  }
  return false;
}

template <typename Out>
std::size_t TokenStream::read_tokens(Out* out, std::size_t capacity) {
  constexpr bool kClassified = std::is_same_v<Out, ClassifiedToken>;
  // The state is kept in locals: stores into `out` might alias the members, so the compiler
  // would otherwise reload them after every token.
  const char* const data = sql_.data();
  const std::size_t size = sql_.size();
  std::size_t pos = pos_;
  std::size_t line = line_;
  std::size_t origin = column_origin_;
  TokenKind last_kind = last_kind_;
  std::size_t last_end = last_end_;
  // The masks of the last call stay good: they describe bytes, whatever was read since.
  ByteMasks masks = masks_;
  const auto save = [&] {
    pos_ = pos;
    line_ = line;
    column_origin_ = origin;
    last_kind_ = last_kind;
    last_end_ = last_end;
  };
  // A token read, and for the classified reading what the readers ask of it.
  const auto put = [&](Out& slot, const Token& token) {
    if constexpr (kClassified) {
      slot.token = token;
      slot.keyword = token.kind == TokenKind::word ? keyword_of(token.text, size - token.offset)
                                                   : Keyword::none;
      slot.punct = token.kind == TokenKind::punct ? token.text[0] : '\0';
    } else {
      slot = token;
    }
  };
  std::size_t n = 0;
  while (n < capacity) {
    // White space, up to the next byte that is none.
    while (pos < size) {
      if (!masks.covers(pos)) {
        load_masks(masks, sql_, pos);
      }
      const std::size_t offset = pos - masks.base;
      const std::uint64_t others = ~masks.space >> offset;
      const std::size_t gap = others != 0 ? static_cast<std::size_t>(std::countr_zero(others))
                                          : ByteMasks::kWidth - offset;
      // No test of whether there is a gap at all (a token often touches the one before): with
      // none, `below` is empty and nothing moves.
      const std::uint64_t below = gap < 64 ? (std::uint64_t{1} << gap) - 1 : ~std::uint64_t{0};
      if (const std::uint64_t feeds = (masks.newline >> offset) & below; feeds != 0) {
        for (std::uint64_t rest = feeds; rest != 0; rest &= rest - 1) {
          ++line;  // a gap holds few line feeds: no need for a population count
        }
        origin = pos + static_cast<std::size_t>(std::bit_width(feeds));
      }
      pos += gap;
      if (others != 0) {
        break;
      }
    }
    if (pos >= size) {
      break;
    }
    const auto c = static_cast<unsigned char>(data[pos]);
    TokenKind kind = TokenKind::word;
    std::size_t end = 0;
    if ((kClasses[c] & kAsciiWordStart) != 0) {
      // An ASCII word, unless it touches something that could make it more: a quote or '&' (a
      // prefixed string, U&''), or a byte from 0x80 (a longer word or Unicode white space).
      end = pos + 1;
      while (end < size) {
        if (!masks.covers(end)) {
          load_masks(masks, sql_, end);
        }
        const std::size_t offset = end - masks.base;
        const std::uint64_t others = ~masks.word >> offset;
        if (others != 0) {
          end += static_cast<std::size_t>(std::countr_zero(others));
          break;
        }
        end = masks.base + ByteMasks::kWidth;
      }
      if (end < size && (kClasses[static_cast<unsigned char>(data[end])] & kWordStop) != 0) {
        end = 0;
      }
    } else {
      end = plain_end(sql_, pos, kind);
    }
    if (end != 0) {
      put(out[n],
          Token{kind, std::string_view(data + pos, end - pos), pos, line, pos + 1 - origin});
      ++n;
      last_kind = kind;
      last_end = end;
      pos = end;
      continue;
    }
    save();
    Token token{};
    if (!next_scanned(token)) {
      break;
    }
    put(out[n], token);
    ++n;
    pos = pos_;
    line = line_;
    origin = column_origin_;
    last_kind = last_kind_;
    last_end = last_end_;
  }
  save();
  masks_ = masks;
  return n;
}

std::size_t TokenStream::read(Token* out, std::size_t capacity) {
  return read_tokens(out, capacity);
}

std::size_t TokenStream::read(ClassifiedToken* out, std::size_t capacity) {
  return read_tokens(out, capacity);
}

std::size_t line_comment_end(std::string_view sql, std::size_t from) {
  const std::size_t eol = sql.find_first_of("\n\r", from);
  return eol == std::string_view::npos ? sql.size() : eol;
}

std::vector<Token> lex(std::string_view sql, Quoting quoting) {
  std::vector<Token> tokens;
  tokens.reserve(sql.size() / 4 + 1);
  TokenStream stream(sql, quoting);
  Token token{};
  while (stream.next(token)) {
    tokens.push_back(token);
  }
  return tokens;
}

std::vector<TokenRange> split_statements(const std::vector<Token>& tokens) {
  std::vector<TokenRange> statements;
  std::size_t begin = 0;
  bool has_content = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind == TokenKind::punct && token.text == ";") {
      if (has_content) {
        statements.push_back(TokenRange{begin, i});
      }
      begin = i + 1;
      has_content = false;
    } else if (token.kind != TokenKind::comment) {
      has_content = true;
    }
  }
  if (has_content) {
    statements.push_back(TokenRange{begin, tokens.size()});
  }
  return statements;
}

bool is_keyword(const Token& token, std::string_view keyword) {
  return token.kind == TokenKind::word && text::equals_ascii_ignoring_case(token.text, keyword);
}

}  // namespace marbleton::sql
