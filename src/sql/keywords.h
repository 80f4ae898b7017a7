#pragma once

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

// The keyword a word token spells, ignoring ASCII case; none for anything else (and for null).
Keyword keyword_of(const Token* token);
// The keyword `word` spells, ignoring ASCII case; none for any other text.
Keyword keyword_of(std::string_view word);

}  // namespace marbleton::sql
