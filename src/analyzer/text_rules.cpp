#include "analyzer/text_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text.h"

namespace marbleton::analyzer {

namespace {

// What the rules ask of one query. Each answer is defined by a toolkit probe on the lowered text
// or on its token list; `TokenScanner` answers them all in one walk over the query's tokens.
struct QueryFacts {
  std::size_t joins = 0;         // count_matches of " join "
  bool has_tokens = false;       // the token list is not empty
  bool first_is_select = false;  // the first token is "select"
  bool token_where = false;
  bool token_from = false;
  bool token_limit = false;
  bool token_on = false;
  bool token_using = false;
  bool token_union = false;
  bool token_with = false;
  bool token_write = false;  // "insert", "create", "merge", "update" or "delete"
  bool pair_group_by = false;
  bool pair_order_by = false;
  bool select_star = false;       // contains "select *"
  bool leading_wildcard = false;  // contains " like '%"
  bool cross_join = false;        // contains "cross join"
  bool in_subquery = false;       // contains " in (select" or " in (\nselect"
  // Contains one of " ds ", " date ", " year ", " month ", " day ", " hour ", " partition_".
  // The remaining partition probes (" event_date", " created_date", "_date") all contain
  // "_date", which is searched separately and only when the Athena rule needs it.
  bool partition_word = false;
};

// Byte classes for the token walk. Only the lead bytes of the multi-byte white space characters
// (U+0085, U+00A0: 0xC2; U+1680: 0xE1; U+2000 to U+205F: 0xE2; U+3000: 0xE3) need a closer look.
enum : std::uint8_t { kTokenByte = 0, kSpaceByte = 1, kMaybeSpace = 2 };

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    classes[c] = kSpaceByte;
  }
  for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) {
    classes[c] = kMaybeSpace;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

constexpr std::array<char, 256> make_lower_table() {
  std::array<char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  }
  return table;
}

constexpr std::array<char, 256> kLower = make_lower_table();

// The probes are defined on the lower_ascii copy of the query. Rather than materialise that copy
// (a second buffer as large as the query, which for a huge query costs more than the whole
// scan), every comparison folds the query's bytes as it reads them; a position in the query is
// the same position in its lowered copy.
bool equals_lower(std::string_view text, std::string_view lower_literal) {
  if (text.size() != lower_literal.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kLower[static_cast<unsigned char>(text[i])] != lower_literal[i]) {
      return false;
    }
  }
  return true;
}

bool starts_at(std::string_view text, std::size_t pos, std::string_view lower_literal) {
  return pos <= text.size() && text.size() - pos >= lower_literal.size() &&
         equals_lower(text.substr(pos, lower_literal.size()), lower_literal);
}

bool ends_with(std::string_view text, std::string_view lower_literal) {
  return text.size() >= lower_literal.size() &&
         equals_lower(text.substr(text.size() - lower_literal.size()), lower_literal);
}

constexpr std::size_t kNotFound = std::string_view::npos;

// The first match of `lower_literal` in the lowered copy of `text`, as a byte offset. Jumps
// between occurrences of the literal's byte at `anchor`, which must not be a letter.
std::size_t find_lower(std::string_view text, std::string_view lower_literal, std::size_t anchor) {
  const char key = lower_literal[anchor];
  std::size_t pos = anchor;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, key, text.size() - pos);
    if (hit == nullptr) {
      return kNotFound;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (starts_at(text, at - anchor, lower_literal)) {
      return at - anchor;
    }
    pos = at + 1;
  }
  return kNotFound;
}

// contains(lower_ascii(text), lower_literal).
bool contains_lower(std::string_view text, std::string_view lower_literal, std::size_t anchor) {
  return find_lower(text, lower_literal, anchor) != kNotFound;
}

// The token walk spends its time finding where runs of token bytes and of white space end;
// with SSE2 it tests sixteen bytes at a time.
#if defined(__SSE2__)
struct ByteMasks {
  __m128i space = _mm_set1_epi8(' ');
  __m128i tab = _mm_set1_epi8('\t');
  __m128i four = _mm_set1_epi8(4);
  __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  __m128i e1 = _mm_set1_epi8(static_cast<char>(0xE1));
  __m128i two = _mm_set1_epi8(2);

  // Bytes in [low, low + span], compared as unsigned.
  static __m128i in_range(__m128i v, __m128i low, __m128i span) {
    const __m128i offset = _mm_sub_epi8(v, low);
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
  }
  // ASCII white space: space, or tab to carriage return.
  __m128i ascii_space(__m128i v) const {
    return _mm_or_si128(_mm_cmpeq_epi8(v, space), in_range(v, tab, four));
  }
  // Lead bytes of the multi-byte white space characters: 0xC2, 0xE1 to 0xE3.
  __m128i space_lead(__m128i v) const {
    return _mm_or_si128(_mm_cmpeq_epi8(v, c2), in_range(v, e1, two));
  }
};
#endif

// The first position at or after `i` whose byte is ASCII white space or may start a multi-byte
// white space character; `n` when there is none.
std::size_t next_break(const unsigned char* bytes, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const ByteMasks masks;
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(masks.ascii_space(v), masks.space_lead(v))));
    if (hits != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(hits));
    }
    i += 16;
  }
#endif
  while (i < n && kByteClass[bytes[i]] == kTokenByte) {
    ++i;
  }
  return i;
}

// The first position at or after `i` whose byte is not ASCII white space; `n` when none.
std::size_t next_non_space(const unsigned char* bytes, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const ByteMasks masks;
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const auto hits = ~static_cast<unsigned>(_mm_movemask_epi8(masks.ascii_space(v))) & 0xFFFFu;
    if (hits != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(hits));
    }
    i += 16;
  }
#endif
  while (i < n && kByteClass[bytes[i]] == kSpaceByte) {
    ++i;
  }
  return i;
}

class TokenScanner {
 public:
  explicit TokenScanner(std::string_view sql) : sql_(sql) {}

  QueryFacts run() {
    const std::size_t n = sql_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(sql_.data());
    std::size_t i = 0;
    std::size_t width = 0;
    while (true) {
      // White space before the next token.
      while (true) {
        i = next_non_space(bytes, i, n);
        if (i < n && kByteClass[bytes[i]] == kMaybeSpace && text::whitespace_at(sql_, i, width)) {
          i += width;
          continue;
        }
        break;
      }
      if (i >= n) {
        break;
      }
      // The token itself: every byte up to the next white space character.
      const std::size_t start = i;
      while (true) {
        i = next_break(bytes, i, n);
        if (i >= n || kByteClass[bytes[i]] == kSpaceByte || text::whitespace_at(sql_, i, width)) {
          break;
        }
        ++i;
      }
      visit(start, i);
    }
    return facts_;
  }

 private:
  // One token, sql_[start, end). A probe that begins with a space and continues into a word
  // matches exactly where that word starts a token right after a ' ' byte, and a probe that ends
  // in a word followed by a space matches where that word ends a token followed by ' ', so each
  // substring probe of the rules reduces to a check on a token and the bytes around it.
  void visit(std::size_t start, std::size_t end) {
    const std::string_view token = sql_.substr(start, end - start);
    // Every keyword is at most 6 bytes long: longer tokens are only looked at for affixes.
    char buffer[kMaxWord];
    std::string_view word;
    if (token.size() <= kMaxWord) {
      for (std::size_t i = 0; i < token.size(); ++i) {
        buffer[i] = kLower[static_cast<unsigned char>(token[i])];
      }
      word = std::string_view(buffer, token.size());
    }
    const bool space_before = start > 0 && sql_[start - 1] == ' ';
    const bool space_after = end < sql_.size() && sql_[end] == ' ';
    const bool spaced = space_before && space_after;

    if (!facts_.has_tokens) {
      facts_.has_tokens = true;
      facts_.first_is_select = word == "select";
    }
    if (space_after && end + 1 < sql_.size()) {
      check_followers(token, word, end + 1, space_before);
    }

    bool is_group = false;
    bool is_order = false;
    switch (word.size()) {
      case 2:
        if (word == "on") {
          facts_.token_on = true;
        } else if (word == "by") {
          facts_.pair_group_by = facts_.pair_group_by || previous_group_;
          facts_.pair_order_by = facts_.pair_order_by || previous_order_;
        } else if (word == "ds" && spaced) {
          facts_.partition_word = true;
        }
        break;
      case 3:
        if (word == "day" && spaced) {
          facts_.partition_word = true;
        }
        break;
      case 4:
        if (word == "from") {
          facts_.token_from = true;
        } else if (word == "with") {
          facts_.token_with = true;
        } else if (word == "join") {
          // Matches of " join " are counted without overlap: two join tokens that share one
          // separating space count once, as a left-to-right search resuming after each match.
          if (spaced && start - 1 >= next_join_from_) {
            ++facts_.joins;
            next_join_from_ = end + 1;
          }
        } else if ((word == "date" || word == "year" || word == "hour") && spaced) {
          facts_.partition_word = true;
        }
        break;
      case 5:
        if (word == "where") {
          facts_.token_where = true;
        } else if (word == "limit") {
          facts_.token_limit = true;
        } else if (word == "using") {
          facts_.token_using = true;
        } else if (word == "union") {
          facts_.token_union = true;
        } else if (word == "merge") {
          facts_.token_write = true;
        } else if (word == "group") {
          is_group = true;
        } else if (word == "order") {
          is_order = true;
        } else if (word == "month" && spaced) {
          facts_.partition_word = true;
        }
        break;
      case 6:
        if (word == "insert" || word == "create" || word == "update" || word == "delete") {
          facts_.token_write = true;
        }
        break;
      default:
        if (space_before && !facts_.partition_word && starts_at(token, 0, "partition_")) {
          facts_.partition_word = true;
        }
        break;
    }
    previous_group_ = is_group;
    previous_order_ = is_order;
  }

  // Probes that span this token, the single space after it and the start of what follows.
  // `word` is the folded token, or empty when the token is longer than any keyword.
  void check_followers(std::string_view token, std::string_view word, std::size_t next,
                       bool space_before) {
    switch (kLower[static_cast<unsigned char>(sql_[next])]) {
      case '*':
        facts_.select_star = facts_.select_star || ends_with(token, "select");
        break;
      case 'j':
        if (!facts_.cross_join && ends_with(token, "cross") && starts_at(sql_, next, "join")) {
          facts_.cross_join = true;
        }
        break;
      case '\'':
        if (!facts_.leading_wildcard && space_before && word == "like" &&
            starts_at(sql_, next, "'%")) {
          facts_.leading_wildcard = true;
        }
        break;
      case '(':
        if (!facts_.in_subquery && space_before && word == "in" &&
            (starts_at(sql_, next, "(select") || starts_at(sql_, next, "(\nselect"))) {
          facts_.in_subquery = true;
        }
        break;
      default:
        break;
    }
  }

  static constexpr std::size_t kMaxWord = 6;

  // The query as given; every comparison folds its bytes (see equals_lower).
  std::string_view sql_;
  QueryFacts facts_;
  std::size_t next_join_from_ = 0;
  bool previous_group_ = false;
  bool previous_order_ = false;
};

// Where a rule fired. The facts above only say whether a probe matched; the place is looked up
// afterwards, and only for the rules that fired, so a query without findings pays nothing.

// As find_lower for a probe that opens with a space before its keyword: the place is the
// keyword, so that a column points at what a reader would underline.
std::size_t find_keyword(std::string_view text, std::string_view spaced_literal) {
  const std::size_t at = find_lower(text, spaced_literal, 0);
  return at == kNotFound ? kNotFound : at + 1;
}

// The start of the first token: the place of a rule that fires on something missing.
std::size_t first_token(std::string_view text) {
  const std::size_t start = text::next_word(text, 0).first;
  return start == text.size() ? 0 : start;
}

// The "order" token of the first "order" "by" token pair.
std::size_t first_order_by(std::string_view text) {
  auto token = text::next_word(text, 0);
  while (token.first < text.size()) {
    const auto next = text::next_word(text, token.second);
    if (next.first < text.size() &&
        equals_lower(text.substr(token.first, token.second - token.first), "order") &&
        equals_lower(text.substr(next.first, next.second - next.first), "by")) {
      return token.first;
    }
    token = next;
  }
  return first_token(text);
}

// The place of byte `offset`, or the start of the text when the probe was not found.
report::Position position_at(std::string_view text, std::size_t offset) {
  if (offset == kNotFound || offset > text.size()) {
    offset = 0;
  }
  const text::LineColumn at = text::line_column_at(text, offset);
  return report::Position{at.line, at.column};
}

}  // namespace

RuleHits evaluate_text_rules(std::string_view sql, const Context& options) {
  const QueryFacts facts = TokenScanner(sql).run();
  const std::size_t joins = facts.joins;
  RuleHits hits;
  hits.joins = joins;
  auto hit = [&](RuleId rule, std::size_t offset) {
    hits.hits.push_back({rule, position_at(sql, offset)});
  };
  // Several join rules point at the same first join; it is looked up once, when one fires.
  std::optional<std::size_t> join_offset;
  auto first_join = [&] {
    if (!join_offset) {
      join_offset = find_keyword(sql, " join ");
    }
    return *join_offset;
  };
  if (facts.select_star) {
    hit(RuleId::select_star, find_lower(sql, "select *", 6));
  }
  if (joins >= 3) {
    hit(RuleId::wide_join_graph, first_join());
  }
  if (joins == 2) {
    hit(RuleId::multiple_joins, first_join());
  }
  if (facts.leading_wildcard) {
    hit(RuleId::leading_wildcard_like, find_keyword(sql, " like '%"));
  }
  if (!facts.token_where) {
    hit(RuleId::missing_where, first_token(sql));
  }
  if ((joins > 0 || facts.select_star) && facts.token_from && !facts.token_where &&
      !facts.token_limit) {
    hit(RuleId::full_table_scan_likely, std::min(first_join(), find_lower(sql, "select *", 6)));
  }
  hits.suggest_limit = facts.first_is_select && joins == 0 && !facts.pair_group_by &&
                       !facts.pair_order_by && !facts.token_union && !facts.token_with &&
                       !facts.token_write && !facts.token_limit;
  if (facts.cross_join) {
    hit(RuleId::cross_join, find_lower(sql, "cross join", 5));
  }
  if (joins != 0 && !facts.cross_join && !facts.token_on && !facts.token_using) {
    hit(RuleId::possible_cartesian_join, first_join());
  }
  if (facts.in_subquery) {
    hit(RuleId::in_subquery,
        std::min(find_keyword(sql, " in (select"), find_keyword(sql, " in (\nselect")));
  }
  // The Athena probes cost a search of their own; without the dialect their rules do not apply.
  if (options.dialect == Dialect::athena) {
    if (facts.token_where && !facts.partition_word && !contains_lower(sql, "_date", 0)) {
      hit(RuleId::athena_missing_partition_filter, first_token(sql));
    }
    if (facts.pair_order_by && !facts.token_limit) {
      hit(RuleId::athena_order_by_without_limit, first_order_by(sql));
    }
    if (const std::size_t count_distinct = find_lower(sql, "count(distinct", 5);
        count_distinct != kNotFound) {
      hit(RuleId::athena_count_distinct, count_distinct);
    }
  }
  return hits;
}

}  // namespace marbleton::analyzer
