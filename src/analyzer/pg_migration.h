#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "report/records.h"

// Migration safety for PostgreSQL: the schema changes that lock a busy table for a long time or
// break the application that is running while they deploy. Read from the SQL lexer's tokens,
// statement by statement, with what earlier statements of the same file created in mind.
namespace marbleton::analyzer {

// In the order the rules are listed and, for hits at the same place, reported.
enum class MigrationRule : std::uint8_t {
  index_without_concurrently,
  drop_index_without_concurrently,
  column_type_change,
  add_column_volatile_default,
  add_column_not_null_no_default,
  set_not_null,
  constraint_without_not_valid,
  unique_without_index,
  drop_column,
  drop_table,
  rename,
  missing_lock_timeout,
};

// One rule as the catalogue describes it, and everything its finding writes. Empty
// `anti_pattern` or `risk` mean the finding adds nothing to that list.
struct MigrationRuleInfo {
  MigrationRule rule;
  std::string_view rule_id;  // "PG_INDEX_WITHOUT_CONCURRENTLY", ...
  report::Severity severity;
  unsigned points;
  std::string_view detects;         // what the rule looks for, one line
  std::string_view message;         // the finding's message
  std::string_view why_it_matters;  // the lock taken and what it blocks
  std::string_view evidence;
  std::string_view anti_pattern;
  std::string_view risk;
  std::string_view suggestion;  // the safe recipe
};

// Every rule, indexed by its enum value.
std::span<const MigrationRuleInfo> migration_rules();
const MigrationRuleInfo& migration_rule(MigrationRule rule);

// One rule firing at one place: the first token of the statement or ALTER TABLE action that
// fires it (1-based line, column in characters, as the lexer counts them).
struct MigrationHit {
  MigrationRule rule;
  report::Position position;

  bool operator==(const MigrationHit&) const = default;
};

// The hazards of the migration `sql`, ordered by position and, at one position, by rule.
// Judged per statement and per action of an ALTER TABLE; a table created (or an index built)
// earlier in the same text counts as new, and nothing fires for changes to it. Bodies of
// DO blocks and functions are strings to the lexer, so nothing inside them fires.
// PG_MISSING_LOCK_TIMEOUT fires at most once, at the first statement that takes a SHARE or
// stronger lock on an existing table before any SET lock_timeout. Linear in the length of
// `sql`; memory bounded by its longest statement; never fails.
std::vector<MigrationHit> detect_migration_hazards(std::string_view sql);

}  // namespace marbleton::analyzer
