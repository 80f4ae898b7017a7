#pragma once

#include <cstddef>
#include <string_view>

#include "analyzer/rules.h"
#include "report/records.h"

// The precise analysis: the rules' questions answered per statement on the SQL lexer's tokens,
// so comments, strings, line breaks and template blocks no longer change the answers.
namespace marbleton::analyzer {

// Whether one rule fires, and the token that fires it (its first occurrence in the text).
struct PreciseHit {
  bool fired = false;
  report::Position position{};
};

// The answers for a whole query (all its statements). The rule engine turns them into findings
// with the same texts, points and order as the text analysis.
struct PreciseFacts {
  // The most joins of any one statement: JOIN keywords plus the extra items of a comma list.
  std::size_t joins = 0;
  report::Position joins_position{};  // the first join of that statement
  PreciseHit select_star;
  PreciseHit leading_wildcard;
  PreciseHit missing_where;
  PreciseHit full_table_scan;
  bool suggest_limit = false;
  PreciseHit cross_join;
  PreciseHit cartesian_join;
  PreciseHit in_subquery;
  PreciseHit unbounded_delete_update;
  PreciseHit athena_missing_partition_filter;
  PreciseHit athena_order_by_without_limit;
  PreciseHit athena_count_distinct;
};

// Linear in the length of `sql`, memory bounded by its nesting (not its length); never fails.
PreciseFacts evaluate_precise_rules(std::string_view sql, const AnalyzeOptions& options);

}  // namespace marbleton::analyzer
