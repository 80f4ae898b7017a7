#pragma once

#include <cstddef>
#include <cstdint>

// The ids of the rules of the rule table (analyzer/rule_table.h), below the records so that a
// finding carries its rule as a value beside the id's text, and compares rules by value.
namespace marbleton::report {

// Declared in table order.
enum class RuleId : std::uint8_t {
  select_star,
  wide_join_graph,
  multiple_joins,
  leading_wildcard_like,
  missing_where,
  full_table_scan_likely,
  cross_join,
  possible_cartesian_join,
  in_subquery,
  unbounded_delete_update,
  athena_missing_partition_filter,
  athena_order_by_without_limit,
  athena_count_distinct,
  // PostgreSQL migration safety, in the order their hits at one place are reported.
  pg_index_without_concurrently,
  pg_drop_index_without_concurrently,
  pg_column_type_change,
  pg_add_column_volatile_default,
  pg_add_column_not_null_no_default,
  pg_set_not_null,
  pg_constraint_without_not_valid,
  pg_unique_without_index,
  pg_drop_column,
  pg_drop_table,
  pg_rename,
  pg_dynamic_sql,
  pg_uncalled_routine_hazard,
  // How psql and the server read the file, where the review cannot follow.
  pg_ambiguous_boundary,
  psql_include,
  psql_shell,
  psql_unreviewable,
  pg_missing_lock_timeout,
};
// The number of rules: one more than the last id above.
inline constexpr std::size_t kRuleCount =
    static_cast<std::size_t>(RuleId::pg_missing_lock_timeout) + 1;

}  // namespace marbleton::report
