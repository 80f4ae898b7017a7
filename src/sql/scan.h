#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

// What knows SQL as text without parsing it: the white-space word split, questions about those
// words, comment stripping and the aggregate test. Linear, never fails. May include text/.
namespace marbleton::sql {

using Tokens = std::vector<std::string_view>;
// The heuristics' tokens: the maximal runs of non-white-space characters, as views into `text`.
Tokens sql_tokens(std::string_view text);
bool has_token(const Tokens& tokens, std::string_view word);
bool has_token_pair(const Tokens& tokens, std::string_view first, std::string_view second);

// The text without -- line comments (their line feed kept) and /* block */ comments.
// Quotes are not recognised; an unterminated comment swallows the rest.
std::string strip_sql_comments(std::string_view text);

// True when the lowered text contains "sum(", "count(", "avg(", "min(" or "max(".
bool is_aggregate_expression(std::string_view text);

}  // namespace marbleton::sql
