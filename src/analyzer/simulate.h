#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"

namespace marbleton::analyzer {

// Whether `sql` may be turned into a preview at all, in either analysis. A preview is pasted
// into a console and run, so only one query that changes nothing qualifies. Fails, naming what
// it found, on SQL that
// - ends inside a comment, string, quoted identifier or template block (the appended LIMIT and
//   semicolon would land inside it),
// - holds more than one statement (a LIMIT bounds only one of them), or
// - changes data or schema: INSERT, UPDATE, DELETE, MERGE, DDL, TRUNCATE, GRANT and the like,
//   anywhere in the query (a data-changing CTE runs even when only its RETURNING rows are read),
//   or a statement that starts with a command that is not a query (DO, CALL, COPY, VACUUM, ...).
// Words inside strings, comments and quoted identifiers do not count.
Result<void> check_previewable(std::string_view sql);

// A preview of `sql` that returns at most `limit` rows: the query unchanged with one closing
// semicolon when it already has a LIMIT, else with "LIMIT n" appended when it starts as a plain
// SELECT or WITH query, else wrapped in a "marbleton_preview" subquery. The query text, comments
// included, is kept exactly; only the decisions look at its comment-free, lower-cased form, in
// which a LIMIT inside a string or quoted identifier does not count either. Never fails; callers
// check the SQL with check_previewable first.
std::string build_preview_sql(std::string_view sql, std::size_t limit);

// The same preview with the decisions read from tokens: only a LIMIT of the query's own top
// level counts (not one in a subquery, a comment or a string), and the query is a plain SELECT or
// WITH query when its first token is SELECT or WITH, whatever comments and template blocks
// precede it. The output is
// built exactly as above.
std::string build_preview_sql_precise(std::string_view sql, std::size_t limit);

}  // namespace marbleton::analyzer
