#pragma once

#include <cstddef>
#include <string_view>

#include "analyzer/context.h"
#include "analyzer/rule_table.h"
#include "sql/lexer.h"

// The precise analysis: the rules' questions answered per statement on the SQL lexer's tokens,
// so comments, strings, line breaks and template blocks no longer change the answers.
namespace marbleton::analyzer {

// Linear in the length of `sql`, memory bounded by its nesting (not its length); never fails.
// Hits for every rule the precise analysis detects, whatever the dialect, in text order: one per
// statement that breaks the rule, at the statement's first token that fires it (a join rule at
// the statement's first join); the rule engine keeps those the query's scope applies.
// `quoting` is the reading of quotes and comments: the server's for the text of a file psql runs
// (sql::read_psql_script), the common one otherwise.
RuleHits evaluate_precise_rules(std::string_view sql, const Context& options,
                                sql::Quoting quoting = sql::Quoting::common);

}  // namespace marbleton::analyzer
