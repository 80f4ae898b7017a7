#include "sql/keywords.h"

#include <array>
#include <cstddef>

#include "text/text.h"

namespace marbleton::sql {

namespace {

// Every word of a query is classified, and almost none is a keyword: the words are found through
// a small open-addressed table built from the keyword list at compile time, keyed by the
// length and the first and last letters, so that most words are turned away by one probe.
constexpr std::size_t kSlots = 128;

constexpr std::size_t slot_of(std::size_t size, char first, char last) {
  // `| 0x20` lowers ASCII letters, which is all a keyword holds; any other word may hash anywhere.
  const auto f = static_cast<unsigned char>(first) | 0x20u;
  const auto l = static_cast<unsigned char>(last) | 0x20u;
  return (size * 7 + f * 3 + l) % kSlots;
}

// Each slot holds an index into the keyword list plus one, or 0 when empty.
template <typename Entry, std::size_t N>
constexpr std::array<unsigned char, kSlots> keyword_slots(const Entry (&words)[N]) {
  static_assert(N < kSlots / 2, "the keyword table must stay sparse");
  std::array<unsigned char, kSlots> slots{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view word = words[i].word;
    std::size_t slot = slot_of(word.size(), word.front(), word.back());
    while (slots[slot] != 0) {
      slot = (slot + 1) % kSlots;
    }
    slots[slot] = static_cast<unsigned char>(i + 1);
  }
  return slots;
}

}  // namespace

Keyword keyword_of(std::string_view word) {
  struct Entry {
    std::string_view word;
    Keyword keyword;
  };
  static constexpr Entry kWords[] = {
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
  static constexpr std::array<unsigned char, kSlots> kSlotsOf = keyword_slots(kWords);
  constexpr std::size_t kLongest = 9;
  if (word.size() < 2 || word.size() > kLongest) {
    return Keyword::none;
  }
  for (std::size_t slot = slot_of(word.size(), word.front(), word.back()); kSlotsOf[slot] != 0;
       slot = (slot + 1) % kSlots) {
    const Entry& entry = kWords[kSlotsOf[slot] - 1];
    if (text::equals_ascii_ignoring_case(word, entry.word)) {
      return entry.keyword;
    }
  }
  return Keyword::none;
}

Keyword keyword_of(const Token* token) {
  if (token == nullptr || token->kind != TokenKind::word) {
    return Keyword::none;
  }
  return keyword_of(token->text);
}

}  // namespace marbleton::sql
