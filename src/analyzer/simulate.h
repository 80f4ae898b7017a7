#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marbleton::analyzer {

// A preview of `sql` that returns at most `limit` rows: the query unchanged with one closing
// semicolon when it already has a LIMIT, else with "LIMIT n" appended when it starts as a plain
// SELECT or WITH query, else wrapped in a "marbleton_preview" subquery. The query text, comments
// included, is kept exactly; only the decisions look at its comment-free, lower-cased form.
// Never fails.
std::string build_preview_sql(std::string_view sql, std::size_t limit);

// The same preview with the decisions read from tokens: only a LIMIT of the query's own top
// level counts (not one in a subquery, a comment or a string), and the query is a plain SELECT or
// WITH query when its first token is SELECT or WITH, whatever comments and template blocks
// precede it. The output is
// built exactly as above.
std::string build_preview_sql_precise(std::string_view sql, std::size_t limit);

}  // namespace marbleton::analyzer
