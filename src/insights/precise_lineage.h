#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "insights/lineage_report.h"
#include "sql/query.h"
#include "sql/statements.h"

namespace marbleton::insights {

// The lineage report of `sql` read from its tokens, for its first statement that selects.
// Projections are the items of the top-level select list split at its top-level commas; an item
// names its column with AS or with a trailing alias, otherwise the item's own text is its name.
// The filter is the top-level WHERE condition (the first nested one when the query has none at
// its top); each join's condition is its own ON (or USING list), ending at the next clause, join
// or comma. A query that only selects everything from a common table expression is read as that
// expression's body. A projection's reference to a column of a derived table or a common table
// expression of its FROM, qualified by the item's alias or unqualified and given by no other
// such item, is replaced by what the item's select list gives that column (five levels down).
// Comments are dropped and white space between tokens becomes one space; alias-qualified
// references are rewritten to name their table (aliases matched ignoring ASCII case). Never
// fails.
// The statements are cut with `reading`.
LineageReport extract_lineage_report_precise(std::string_view sql,
                                             sql::Reading reading = sql::Reading::common);
// The same, for a query of `sql_bytes` bytes already cut into its significant statements.
LineageReport extract_lineage_report_precise(const std::vector<sql::Statement>& statements,
                                             std::size_t sql_bytes);

}  // namespace marbleton::insights
