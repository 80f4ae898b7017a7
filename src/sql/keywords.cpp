#include "sql/keywords.h"

#include "text/text.h"

namespace marbleton::sql {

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
  constexpr std::size_t kLongest = 9;
  if (word.size() < 2 || word.size() > kLongest) {
    return Keyword::none;
  }
  char buffer[kLongest];
  for (std::size_t i = 0; i < word.size(); ++i) {
    buffer[i] = text::lower_ascii_char(word[i]);
  }
  const std::string_view folded(buffer, word.size());
  for (const Entry& entry : kWords) {
    if (entry.word.size() == folded.size() && entry.word[0] == folded[0] && entry.word == folded) {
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
