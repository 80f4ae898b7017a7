#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

inline constexpr std::size_t kKeywordSlots = 128;
inline constexpr std::size_t kLongestKeyword = 9;

// A keyword holds lower-case ASCII letters only, and the only bytes that `| 0x20` turns into a
// lower-case letter are that letter and its capital: comparing `byte | 0x20` with the keyword's
// letter is an exact comparison ignoring ASCII case.
constexpr std::uint32_t keyword_key(std::size_t size, char first, char last) {
  return static_cast<std::uint32_t>(size) << 16 |
         (static_cast<unsigned char>(first) | 0x20u) << 8 |
         (static_cast<unsigned char>(last) | 0x20u);
}

constexpr std::size_t keyword_slot(std::uint32_t key) {
  return ((key >> 16) * 7 + ((key >> 8) & 0xFF) * 3 + (key & 0xFF)) % kKeywordSlots;
}

struct KeywordSlot {
  std::uint32_t key = 0;    // 0 for an empty slot
  std::uint8_t index = 0;   // into kKeywordList
};

constexpr std::array<KeywordSlot, kKeywordSlots> make_keyword_slots() {
  static_assert(std::size(kKeywordList) < kKeywordSlots / 2, "the keyword table must stay sparse");
  std::array<KeywordSlot, kKeywordSlots> slots{};
  for (std::size_t i = 0; i < std::size(kKeywordList); ++i) {
    const std::string_view word = kKeywordList[i].word;
    const std::uint32_t key = keyword_key(word.size(), word.front(), word.back());
    std::size_t slot = keyword_slot(key);
    while (slots[slot].key != 0) {
      slot = (slot + 1) % kKeywordSlots;
    }
    slots[slot] = KeywordSlot{key, static_cast<std::uint8_t>(i)};
  }
  return slots;
}

inline constexpr std::array<KeywordSlot, kKeywordSlots> kKeywordSlotTable = make_keyword_slots();

}  // namespace detail

// The keyword `word` spells, ignoring ASCII case; none for any other text.
inline Keyword keyword_of(std::string_view word) {
  const std::size_t size = word.size();
  if (size < 2 || size > detail::kLongestKeyword) {
    return Keyword::none;
  }
  const std::uint32_t key = detail::keyword_key(size, word.front(), word.back());
  for (std::size_t slot = detail::keyword_slot(key); detail::kKeywordSlotTable[slot].key != 0;
       slot = (slot + 1) % detail::kKeywordSlots) {
    if (detail::kKeywordSlotTable[slot].key != key) {
      continue;
    }
    const detail::KeywordEntry& entry = detail::kKeywordList[detail::kKeywordSlotTable[slot].index];
    bool same = true;
    for (std::size_t i = 1; i + 1 < size; ++i) {
      same &= (static_cast<unsigned char>(word[i]) | 0x20u) ==
              static_cast<unsigned char>(entry.word[i]);
    }
    if (same) {
      return entry.keyword;
    }
  }
  return Keyword::none;
}

// The keyword a word token spells, ignoring ASCII case; none for anything else (and for null).
inline Keyword keyword_of(const Token* token) {
  return token == nullptr || token->kind != TokenKind::word ? Keyword::none
                                                             : keyword_of(token->text);
}

}  // namespace marbleton::sql
