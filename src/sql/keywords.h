#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "sql/lexer.h"

// The keywords the precise readers ask about, classified once per word: each question about a
// token is then one comparison, however many readers ask.
namespace marbleton::sql {

enum class Keyword {
  none,
  all,
  by,
  count,
  create,
  cross,
  delete_,
  distinct,
  except,
  fetch,
  first,
  from,
  group,
  having,
  ilike,
  in,
  insert,
  intersect,
  is,
  join,
  lateral,
  like,
  limit,
  merge,
  natural,
  next,
  not_,
  offset,
  on,
  order,
  qualify,
  select,
  union_,
  unnest,
  update,
  using_,
  values,
  where,
  window,
  with,
};

namespace detail {

// Every word of a query is classified, and almost none is a keyword: the words are found through
// a small open-addressed table built from the keyword list at compile time, keyed by the
// length and the first and last letters. A slot holds that key next to the keyword, so most
// words are turned away without looking at their other letters; the look-up is inline, because
// it runs once for every word.
struct KeywordEntry {
  std::string_view word;  // lower case
  Keyword keyword;
};

inline constexpr KeywordEntry kKeywordList[] = {
    {"by", Keyword::by},
    {"in", Keyword::in},
    {"is", Keyword::is},
    {"on", Keyword::on},
    {"all", Keyword::all},
    {"not", Keyword::not_},
    {"from", Keyword::from},
    {"join", Keyword::join},
    {"like", Keyword::like},
    {"next", Keyword::next},
    {"with", Keyword::with},
    {"count", Keyword::count},
    {"cross", Keyword::cross},
    {"fetch", Keyword::fetch},
    {"first", Keyword::first},
    {"group", Keyword::group},
    {"ilike", Keyword::ilike},
    {"limit", Keyword::limit},
    {"merge", Keyword::merge},
    {"order", Keyword::order},
    {"union", Keyword::union_},
    {"using", Keyword::using_},
    {"where", Keyword::where},
    {"create", Keyword::create},
    {"delete", Keyword::delete_},
    {"except", Keyword::except},
    {"having", Keyword::having},
    {"insert", Keyword::insert},
    {"offset", Keyword::offset},
    {"select", Keyword::select},
    {"unnest", Keyword::unnest},
    {"update", Keyword::update},
    {"values", Keyword::values},
    {"window", Keyword::window},
    {"lateral", Keyword::lateral},
    {"natural", Keyword::natural},
    {"qualify", Keyword::qualify},
    {"distinct", Keyword::distinct},
    {"intersect", Keyword::intersect},
};

// A word is read as two 64-bit numbers, its bytes `| 0x20` and the bytes past its end zero. A
// keyword holds lower-case ASCII letters only, and the only bytes that `| 0x20` turns into a
// lower-case letter are that letter and its capital, so equal numbers are exactly a match
// ignoring ASCII case.
struct FoldedWord {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

constexpr std::uint64_t kCaseBits = 0x2020202020202020ULL;

constexpr FoldedWord fold_keyword(std::string_view word) {
  FoldedWord folded;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::uint64_t byte = static_cast<unsigned char>(word[i]) | 0x20u;
    if (i < 8) {
      folded.low |= byte << (8 * i);
    } else {
      folded.high |= byte << (8 * (i - 8));
    }
  }
  return folded;
}

// Keywords are found in a table with one slot for each, chosen by a multiplicative hash whose
// multiplier is searched at compile time so that no two keywords share a slot: a word is looked
// up with one probe and one comparison, and no branch depends on the word.
// The table is kept small (2 KB) so that it stays in the first-level cache beside the text.
inline constexpr std::size_t kKeywordSlots = 128;

constexpr std::size_t keyword_slot(std::uint64_t low, std::uint64_t multiplier) {
  return static_cast<std::size_t>((low * multiplier) >> 57);
}

struct KeywordSlot {
  std::uint64_t low = 0;
  std::uint32_t high = 0;  // a keyword's letters past the eighth (at most one)
  std::uint16_t size = 0;  // 0 for an empty slot, which matches no word (words are not empty)
  std::uint16_t keyword = 0;
};
static_assert(sizeof(KeywordSlot) == 16);

constexpr bool keyword_slots_distinct(std::uint64_t multiplier) {
  std::array<bool, kKeywordSlots> taken{};
  for (const KeywordEntry& entry : kKeywordList) {
    const std::size_t slot = keyword_slot(fold_keyword(entry.word).low, multiplier);
    if (taken[slot]) {
      return false;
    }
    taken[slot] = true;
  }
  return true;
}

constexpr std::uint64_t find_keyword_multiplier() {
  // Odd multipliers from a fixed sequence; the first that separates every keyword is taken.
  std::uint64_t candidate = 0x9E3779B97F4A7C15ULL;
  for (int tries = 0; tries < 200000; ++tries) {
    if (keyword_slots_distinct(candidate)) {
      return candidate;
    }
    candidate = candidate * 6364136223846793005ULL + 1442695040888963407ULL;
    candidate |= 1;
  }
  return 0;
}

inline constexpr std::uint64_t kKeywordMultiplier = find_keyword_multiplier();
static_assert(kKeywordMultiplier != 0, "no multiplier separates the keywords");

constexpr std::array<KeywordSlot, kKeywordSlots> make_keyword_slots() {
  std::array<KeywordSlot, kKeywordSlots> slots{};
  for (const KeywordEntry& entry : kKeywordList) {
    const FoldedWord folded = fold_keyword(entry.word);
    slots[keyword_slot(folded.low, kKeywordMultiplier)] = KeywordSlot{
        folded.low, static_cast<std::uint32_t>(folded.high),
        static_cast<std::uint16_t>(entry.word.size()), static_cast<std::uint16_t>(entry.keyword)};
  }
  return slots;
}

inline constexpr std::array<KeywordSlot, kKeywordSlots> kKeywordSlotTable = make_keyword_slots();

}  // namespace detail

// The keyword `word` spells, ignoring ASCII case; none for any other text. `readable` is how
// many bytes from `word.data()` may be read (at least `word.size()`): with 16 or more, the word
// is read in two loads instead of byte by byte.
inline Keyword keyword_of(std::string_view word, std::size_t readable) {
  const std::size_t size = word.size();
  // No keyword is that long (nor empty); the rest of the look-up has no branch on the word.
  if (size == 0 || size > 15) {
    return Keyword::none;
  }
  detail::FoldedWord folded;
  if (readable >= 16) {
    std::memcpy(&folded.low, word.data(), 8);
    std::memcpy(&folded.high, word.data() + 8, 8);
    if constexpr (std::endian::native == std::endian::big) {
      folded.low = __builtin_bswap64(folded.low);
      folded.high = __builtin_bswap64(folded.high);
    }
    // The word's first min(size, 8) bytes, and its next size - 8 (0 to 7), by shifts whose
    // counts stay below 64 for every size from 1 to 15.
    const std::size_t low_size = size < 8 ? size : 8;
    const std::size_t high_size = size - low_size;
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    folded.low = (folded.low | detail::kCaseBits) & (kAll >> (8 * (8 - low_size)));
    folded.high = (folded.high | detail::kCaseBits) & ((kAll >> 1) >> (63 - 8 * high_size));
  } else {
    folded = detail::fold_keyword(word);
  }
  const detail::KeywordSlot& slot =
      detail::kKeywordSlotTable[detail::keyword_slot(folded.low, detail::kKeywordMultiplier)];
  // One test of all three, so that the answer is a select rather than a branch: whether a word
  // is a keyword is what the processor cannot predict.
  const bool same = ((slot.low ^ folded.low) | (slot.high ^ folded.high) | (slot.size ^ size)) == 0;
  static_assert(static_cast<int>(Keyword::none) == 0);
  return static_cast<Keyword>(slot.keyword * static_cast<unsigned>(same));
}

// The keyword `word` spells, ignoring ASCII case; none for any other text.
inline Keyword keyword_of(std::string_view word) {
  return keyword_of(word, word.size());
}

// The keyword a word token spells, ignoring ASCII case; none for anything else (and for null).
inline Keyword keyword_of(const Token* token) {
  return token == nullptr || token->kind != TokenKind::word ? Keyword::none
                                                            : keyword_of(token->text);
}

}  // namespace marbleton::sql
