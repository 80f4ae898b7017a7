#include "analyzer/rule_table.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "analyzer/context.h"

namespace marbleton::analyzer {

namespace {

using report::Severity;

constexpr std::string_view kLimitSuggestion = "Consider adding a LIMIT during ad hoc exploration";

std::vector<RuleInfo> make_table() {
  return {
      {RuleId::select_star, "SELECT_STAR", Severity::high, 2, Dialect::generic, RuleAnalysis::both,
       "a bare * in a select list (SELECT *)", "SELECT *",
       "Select star reads unnecessary columns and usually increases scan cost", "SELECT *",
       "SELECT *", "SELECT * can scan unnecessary columns and increase cost",
       "Project only the columns you need"},
      {RuleId::wide_join_graph, "WIDE_JOIN_GRAPH", Severity::high, 2, Dialect::generic,
       RuleAnalysis::both, "three or more joins in one query", "{} joins",
       "Wide join graphs can create very large intermediate datasets", "{} joins detected",
       "{} joins", "Multiple joins can create large intermediate datasets",
       "Validate join cardinality and pre-aggregate before wide joins"},
      {RuleId::multiple_joins, "MULTIPLE_JOINS", Severity::medium, 1, Dialect::generic,
       RuleAnalysis::both, "two joins in one query", "Multiple joins",
       "Several joins can increase scan cost and shuffle volume", "{} joins detected",
       "Multiple joins", "Several joins can increase scan cost and shuffle volume",
       "Confirm each join is necessary and backed by selective predicates"},
      {RuleId::leading_wildcard_like, "LEADING_WILDCARD_LIKE", Severity::medium, 2,
       Dialect::generic, RuleAnalysis::both, "LIKE with a pattern that starts with %",
       "Leading wildcard LIKE", "Leading wildcard predicates are hard to prune efficiently",
       "LIKE '%...'", "Leading wildcard LIKE",
       "Leading wildcard LIKE predicates often prevent efficient pruning",
       "Avoid leading wildcards or use a search-specific index/system"},
      {RuleId::missing_where, "MISSING_WHERE", Severity::medium, 2, Dialect::generic,
       RuleAnalysis::both, "a query that reads or changes rows without a WHERE clause",
       "No WHERE clause", "Queries without selective predicates may scan entire tables",
       "No WHERE clause detected", "No WHERE clause",
       "No WHERE clause may trigger a full table scan",
       "Add selective predicates or a partition filter when possible"},
      {RuleId::full_table_scan_likely, "FULL_TABLE_SCAN_LIKELY", Severity::high, 2,
       Dialect::generic, RuleAnalysis::both,
       "a query shape with no selective filter, likely to scan whole tables",
       "Likely full table scan",
       "This query shape is likely to scan most rows and can materially increase cost",
       "No selective WHERE/partition pruning detected", "",
       "Likely full table scan due to missing selective filters",
       "Add selective predicates (or partition filters in Athena) before running at scale"},
      {RuleId::cross_join, "CROSS_JOIN", Severity::high, 3, Dialect::generic, RuleAnalysis::both,
       "an explicit CROSS JOIN", "CROSS JOIN",
       "Cartesian joins can explode row counts and query cost", "CROSS JOIN", "CROSS JOIN",
       "CROSS JOIN can explode row counts and query cost",
       "Replace CROSS JOIN with keyed joins unless a Cartesian product is intentional"},
      {RuleId::possible_cartesian_join, "POSSIBLE_CARTESIAN_JOIN", Severity::high, 3,
       Dialect::generic, RuleAnalysis::both, "a JOIN without an ON or USING condition",
       "JOIN without ON/USING",
       "A JOIN without a join condition can behave like a Cartesian product",
       "JOIN found but no ON/USING detected", "Possible Cartesian join",
       "JOIN without condition may multiply rows and query cost",
       "Add explicit ON/USING join predicates"},
      {RuleId::in_subquery, "IN_SUBQUERY", Severity::low, 0, Dialect::generic, RuleAnalysis::both,
       "IN (SELECT ...) subqueries", "IN (SELECT ...)",
       "IN subqueries can be less efficient than equivalent JOIN/EXISTS patterns",
       "IN (SELECT ...) detected", "", "", "Consider replacing IN subquery with JOIN or EXISTS"},
      {RuleId::unbounded_delete_update, "UNBOUNDED_DELETE_UPDATE", Severity::high, 3,
       Dialect::generic, RuleAnalysis::precise,
       "an UPDATE or DELETE statement without a WHERE clause", "UPDATE or DELETE without WHERE",
       "An UPDATE or DELETE without a WHERE clause changes every row of the table",
       "UPDATE/DELETE statement without a WHERE clause", "Unbounded UPDATE/DELETE",
       "UPDATE or DELETE without WHERE rewrites or removes the whole table",
       "Add a WHERE clause that selects the rows to change, or use TRUNCATE when that is the "
       "intent"},
      {RuleId::athena_missing_partition_filter, "ATHENA_MISSING_PARTITION_FILTER", Severity::medium,
       1, Dialect::athena, RuleAnalysis::both, "a WHERE clause with no partition or date predicate",
       "No obvious Athena partition filter",
       "Athena cost is tied to scanned bytes, so missing partition pruning can make queries much "
       "more expensive",
       "WHERE clause present but no obvious partition/date predicate detected", "",
       "Athena may scan more partitions than necessary without an obvious partition filter",
       "Add a partition-aligned predicate such as ds/date/year/month/day when available"},
      {RuleId::athena_order_by_without_limit, "ATHENA_ORDER_BY_WITHOUT_LIMIT", Severity::medium, 1,
       Dialect::athena, RuleAnalysis::both, "ORDER BY without LIMIT", "ORDER BY without LIMIT",
       "Athena may need a large global sort, which can be expensive on large datasets",
       "ORDER BY detected without LIMIT", "",
       "ORDER BY without LIMIT can force an expensive global sort in Athena",
       "Add LIMIT if you only need the top rows, or sort later in a downstream step"},
      {RuleId::athena_count_distinct, "ATHENA_COUNT_DISTINCT", Severity::low, 0, Dialect::athena,
       RuleAnalysis::both, "exact COUNT(DISTINCT ...)", "COUNT(DISTINCT ...)",
       "Exact distinct counts can be expensive in Athena on large datasets", "COUNT(DISTINCT", "",
       "", "Consider approx_distinct if an approximate answer is acceptable"},
      // PostgreSQL migration safety, read by the migration detector. High rules weigh as much
      // as the other rule about statements that change a whole table's data (an unbounded
      // UPDATE or DELETE); medium ones as the medium rules that stand on their own. The lock
      // timeout adds 1, as the medium rules that mostly qualify another finding do.
      {RuleId::pg_index_without_concurrently, "PG_INDEX_WITHOUT_CONCURRENTLY", Severity::high, 3,
       Dialect::postgres, RuleAnalysis::both,
       "CREATE [UNIQUE] INDEX without CONCURRENTLY on a table that existed before the migration",
       "CREATE INDEX without CONCURRENTLY",
       "CREATE INDEX holds a SHARE lock on the table for the whole build: reads go on, but every "
       "INSERT, UPDATE and DELETE waits until the index is built, minutes on a large table",
       "CREATE INDEX without CONCURRENTLY", "Index built without CONCURRENTLY",
       "Writes to the table block while the index is built",
       "Use CREATE INDEX CONCURRENTLY, outside a transaction block (its own migration with the "
       "framework's transaction turned off); if it fails, drop the INVALID index it leaves and "
       "retry"},
      {RuleId::pg_drop_index_without_concurrently, "PG_DROP_INDEX_WITHOUT_CONCURRENTLY",
       Severity::medium, 2, Dialect::postgres, RuleAnalysis::both,
       "DROP INDEX without CONCURRENTLY of an index built before the migration",
       "DROP INDEX without CONCURRENTLY",
       "DROP INDEX takes an ACCESS EXCLUSIVE lock on the index's table: every read and write of "
       "the "
       "table waits for it, and it waits itself behind every running query on the table",
       "DROP INDEX without CONCURRENTLY", "Index dropped without CONCURRENTLY",
       "Reads and writes of the table block while the index is dropped",
       "Use DROP INDEX CONCURRENTLY, outside a transaction block, one index per statement and "
       "without CASCADE"},
      {RuleId::pg_column_type_change, "PG_COLUMN_TYPE_CHANGE", Severity::high, 3, Dialect::postgres,
       RuleAnalysis::both,
       "ALTER COLUMN ... [SET DATA] TYPE to any type but text or varchar, or with USING or COLLATE",
       "Column type change",
       "Changing a column's type rewrites the whole table and rebuilds its indexes under an ACCESS "
       "EXCLUSIVE lock: no reads or writes until it finishes. Only widening a varchar, or making "
       "it text, skips the rewrite",
       "ALTER COLUMN ... TYPE", "Column type change",
       "The table is rewritten under an exclusive lock",
       "Add a column of the new type, backfill it in batches, keep both in step (a trigger or the "
       "application), move readers over, then drop the old column; to limit a length, add a CHECK "
       "constraint NOT VALID and validate it"},
      {RuleId::pg_add_column_volatile_default, "PG_ADD_COLUMN_VOLATILE_DEFAULT", Severity::high, 3,
       Dialect::postgres, RuleAnalysis::both,
       "ADD COLUMN with a volatile default (random(), gen_random_uuid(), clock_timestamp(), "
       "nextval()), a serial or identity column, or a stored generated column",
       "ADD COLUMN with a volatile default",
       "A volatile default, a serial or identity sequence, or a stored generated column makes "
       "PostgreSQL compute a value for every existing row, rewriting the table under an ACCESS "
       "EXCLUSIVE lock; constant and stable defaults such as now() are stored once, without a "
       "rewrite",
       "ADD COLUMN ... DEFAULT <volatile>", "Column added with a volatile default",
       "The table is rewritten under an exclusive lock",
       "Add the column without a default, set the default in a separate ALTER COLUMN ... SET "
       "DEFAULT (new rows only), then backfill existing rows in batches"},
      {RuleId::pg_add_column_not_null_no_default, "PG_ADD_COLUMN_NOT_NULL_NO_DEFAULT",
       Severity::high, 3, Dialect::postgres, RuleAnalysis::both,
       "ADD COLUMN ... NOT NULL without a DEFAULT", "ADD COLUMN NOT NULL without a default",
       "Adding a NOT NULL column without a default fails on any table that has rows, so the "
       "migration that passed on an empty development database breaks the deploy in production",
       "ADD COLUMN ... NOT NULL without DEFAULT", "NOT NULL column added without a default",
       "The migration fails on a table with rows",
       "Add the column with a constant DEFAULT (no rewrite since PostgreSQL 11), or add it "
       "nullable, backfill it, and then enforce NOT NULL as PG_SET_NOT_NULL describes"},
      {RuleId::pg_set_not_null, "PG_SET_NOT_NULL", Severity::medium, 2, Dialect::postgres,
       RuleAnalysis::both, "ALTER COLUMN ... SET NOT NULL", "SET NOT NULL",
       "SET NOT NULL takes an ACCESS EXCLUSIVE lock and scans the whole table for nulls while "
       "holding it (no reads or writes meanwhile), unless a validated CHECK (column IS NOT NULL) "
       "already proves it (PostgreSQL 12 and later)",
       "ALTER COLUMN ... SET NOT NULL", "SET NOT NULL on an existing table",
       "The table is scanned under an exclusive lock",
       "Add CHECK (column IS NOT NULL) NOT VALID, run VALIDATE CONSTRAINT in a separate statement "
       "(SHARE UPDATE EXCLUSIVE: reads and writes go on), then SET NOT NULL, which skips the scan, "
       "and drop the check"},
      {RuleId::pg_constraint_without_not_valid, "PG_CONSTRAINT_WITHOUT_NOT_VALID", Severity::medium,
       2, Dialect::postgres, RuleAnalysis::both,
       "ADD [CONSTRAINT ...] FOREIGN KEY or CHECK without NOT VALID, or ADD COLUMN ... REFERENCES",
       "Constraint added without NOT VALID",
       "Adding a FOREIGN KEY checks every existing row while holding a SHARE ROW EXCLUSIVE lock on "
       "both tables (writes to both wait); adding a CHECK scans the table under an ACCESS "
       "EXCLUSIVE "
       "lock (reads wait too)",
       "ADD CONSTRAINT ... without NOT VALID", "Constraint validated under a lock",
       "The table is scanned while writes are blocked",
       "Add the constraint with NOT VALID (only new rows are checked, the lock is brief), then run "
       "ALTER TABLE ... VALIDATE CONSTRAINT in a separate transaction: it takes a SHARE UPDATE "
       "EXCLUSIVE lock, so reads and writes go on"},
      {RuleId::pg_unique_without_index, "PG_UNIQUE_WITHOUT_INDEX", Severity::medium, 2,
       Dialect::postgres, RuleAnalysis::both,
       "ADD [CONSTRAINT ...] UNIQUE or PRIMARY KEY without USING INDEX, also as a column "
       "constraint",
       "UNIQUE or PRIMARY KEY added without USING INDEX",
       "Adding a UNIQUE or PRIMARY KEY constraint builds its index while holding an ACCESS "
       "EXCLUSIVE lock on the table: no reads or writes until the build finishes",
       "ADD CONSTRAINT ... UNIQUE/PRIMARY KEY without USING INDEX",
       "Unique index built under an exclusive lock",
       "Reads and writes of the table block while the index is built",
       "Build the index first with CREATE UNIQUE INDEX CONCURRENTLY, then ADD CONSTRAINT name "
       "UNIQUE USING INDEX index_name (or PRIMARY KEY USING INDEX), which holds the lock only "
       "briefly"},
      {RuleId::pg_drop_column, "PG_DROP_COLUMN", Severity::medium, 2, Dialect::postgres,
       RuleAnalysis::both,
       "ALTER TABLE ... DROP [COLUMN] of a table that existed before the migration", "DROP COLUMN",
       "Application code still running the old release fails as soon as a column it reads or "
       "writes is gone, and the column's data is lost; the drop itself holds an ACCESS EXCLUSIVE "
       "lock, briefly",
       "DROP COLUMN", "Column dropped", "Running clients that use the column fail",
       "Stop using the column in the code (for an ORM, mark it ignored) and deploy that first, "
       "then "
       "drop the column in a later migration"},
      {RuleId::pg_drop_table, "PG_DROP_TABLE", Severity::high, 3, Dialect::postgres,
       RuleAnalysis::both, "DROP TABLE or TRUNCATE of a table that existed before the migration",
       "DROP TABLE or TRUNCATE",
       "The table's data is lost and every client that still reads or writes it fails; both "
       "statements take an ACCESS EXCLUSIVE lock, and TRUNCATE cannot be undone once committed",
       "DROP TABLE/TRUNCATE", "Table dropped or truncated", "Data loss; running clients fail",
       "Remove every use of the table from the code and deploy that first; keep a backup (or "
       "rename the table aside for a release) before dropping it"},
      {RuleId::pg_rename, "PG_RENAME", Severity::medium, 2, Dialect::postgres, RuleAnalysis::both,
       "ALTER TABLE ... RENAME TO or RENAME [COLUMN] ... TO", "Table or column renamed",
       "Clients running the old release keep using the old name and fail the moment the rename "
       "commits; the rename takes an ACCESS EXCLUSIVE lock",
       "RENAME", "Table or column renamed", "Running clients that use the old name fail",
       "Add the new column (or a view under the new table name), write to both, move readers over, "
       "and drop the old name in a later release"},
      {RuleId::pg_dynamic_sql, "PG_DYNAMIC_SQL", Severity::medium, 2, Dialect::postgres,
       RuleAnalysis::both,
       "EXECUTE of a string built at run time, in a DO block or a routine the migration calls",
       "Dynamic SQL in a DO block or routine",
       "The statement EXECUTE runs is computed while the migration runs, so no review can see "
       "whether it builds an index under a write lock, rewrites a table or deletes rows",
       "EXECUTE of a built string", "Dynamic SQL", "What the migration runs cannot be reviewed",
       "Write the statements out in the migration; when a name must be computed, generate the "
       "migration file instead of building SQL inside it"},
      {RuleId::pg_uncalled_routine_hazard, "PG_UNCALLED_ROUTINE_HAZARD", Severity::low, 0,
       Dialect::postgres, RuleAnalysis::both,
       "a statement in a function or procedure body that another rule flags, where the file "
       "never calls the routine",
       "Hazard in a routine the migration does not call",
       "The body does not run with the migration, but every later call runs it: a statement "
       "there that builds an index, rewrites a table or deletes rows does so whenever the "
       "routine is called",
       "Flagged statement in an uncalled routine body", "",
       "A routine body holds a statement that is a hazard when the routine runs",
       "Check what the statement does when the routine is called, and by whom"},
      {RuleId::pg_ambiguous_boundary, "PG_AMBIGUOUS_BOUNDARY", Severity::high, 3, Dialect::postgres,
       RuleAnalysis::both,
       "a statement end that PostgreSQL's reading of quotes and comments puts elsewhere than the "
       "common reading does",
       "Statement boundary read differently by PostgreSQL",
       "PostgreSQL and psql end a statement at another place than a reading that knows every "
       "dialect: SQL that looks like a literal or a comment to one of them is a statement to the "
       "other, and may run without having been reviewed",
       "Statement ends differ between the PostgreSQL and the common reading",
       "Ambiguous statement boundary", "SQL hidden from review may run on the server",
       "Write literals and comments that every reading ends at the same place: a doubled quote "
       "rather than a backslash before a quote, ASCII dollar-quote tags, no template markers in "
       "files psql runs"},
      {RuleId::psql_include, "PSQL_INCLUDE", Severity::high, 3, Dialect::postgres,
       RuleAnalysis::both,
       "a psql \\i, \\ir or \\include of a file that cannot be read, or that lies outside the "
       "repository",
       "psql runs a file that was not reviewed",
       "psql runs every statement of an included file as if it stood in this one; a file that "
       "cannot be read or lies outside the repository is run without review",
       "\\i/\\ir/\\include of an unreviewed file", "Unreviewed include",
       "Statements of the included file run unreviewed",
       "Include only SQL files of the repository, by a path relative to this file (\\ir), or "
       "put the statements in the migration itself"},
      {RuleId::psql_shell, "PSQL_SHELL", Severity::high, 3, Dialect::postgres, RuleAnalysis::both,
       "a psql meta-command that runs a shell command: \\!, a backquoted argument, a |command "
       "target, \\copy ... PROGRAM",
       "psql runs a shell command",
       "The shell command runs on the machine that runs the migration, with its credentials; "
       "what it does is not SQL and cannot be reviewed here",
       "Shell command in a psql meta-command", "Shell command in a migration",
       "Arbitrary commands run on the migration host",
       "Run shell steps in the deployment pipeline, not from SQL files"},
      {RuleId::psql_unreviewable, "PSQL_UNREVIEWABLE", Severity::medium, 2, Dialect::postgres,
       RuleAnalysis::both,
       "SQL that psql builds while it runs: \\gexec (HIGH), :variable interpolation, \\set of "
       "SQL text, \\c to another database",
       "psql runs SQL that is built at run time",
       "What the server runs depends on values known only when psql runs: a query's output run "
       "as SQL, a variable's value put into a statement, or another database the rest of the "
       "file runs in",
       "SQL built by psql at run time", "SQL built at run time",
       "Statements that cannot be reviewed may run",
       "Write the statements out in the file; keep variables and \\gexec out of migrations"},
      {RuleId::pg_missing_lock_timeout, "PG_MISSING_LOCK_TIMEOUT", Severity::medium, 1,
       Dialect::postgres, RuleAnalysis::both,
       "a statement taking a SHARE or stronger lock on an existing table with no SET lock_timeout "
       "earlier in the file",
       "No lock_timeout before a locking statement",
       "A statement that needs an ACCESS EXCLUSIVE or SHARE lock waits behind every transaction "
       "running on the table, and while it waits every new query on the table queues behind it: "
       "even an instant ALTER can stall all traffic for as long as the longest running query",
       "No SET lock_timeout before the first locking statement", "No lock_timeout",
       "A lock queue can stall all queries on the table",
       "Start the migration with SET lock_timeout = '5s' (SET LOCAL inside a transaction) and "
       "retry the migration when it times out"},
  };
}

std::string with_count(std::string_view text, std::size_t count) {
  const std::size_t at = text.find("{}");
  if (at == std::string_view::npos) {
    return std::string(text);
  }
  std::string out(text.substr(0, at));
  out += std::to_string(count);
  out += text.substr(at + 2);
  return out;
}

bool applies(const RuleInfo& rule, const Context& context) {
  if (rule.dialect != Dialect::generic && rule.dialect != context.dialect) {
    return false;
  }
  return rule.analysis == RuleAnalysis::both || context.analysis == Analysis::precise;
}

level::Level risk_level_for(unsigned score) {
  if (score <= 1) {
    return level::Level::low;
  }
  if (score <= 4) {
    return level::Level::medium;
  }
  return level::Level::high;
}

}  // namespace

const std::vector<RuleInfo>& rule_catalogue() {
  static const std::vector<RuleInfo> table = [] {
    std::vector<RuleInfo> rows = make_table();
    // Row i holds RuleId i, so a rule's row is found by its id alone.
    if (rows.size() != kRuleCount) {
      std::abort();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (static_cast<std::size_t>(rows[i].id) != i) {
        std::abort();
      }
    }
    return rows;
  }();
  return table;
}

const RuleInfo& rule_info(RuleId id) {
  return rule_catalogue()[static_cast<std::size_t>(id)];
}

std::optional<RuleId> rule_id_of(std::string_view text) {
  for (const RuleInfo& rule : rule_catalogue()) {
    if (rule.rule_id == text) {
      return rule.id;
    }
  }
  return std::nullopt;
}

StaticAnalysis findings_from_hits(const RuleHits& hits, const Context& context) {
  StaticAnalysis analysis;
  unsigned score = 0;
  for (const RuleInfo& rule : rule_catalogue()) {
    if (applies(rule, context)) {
      // Every hit of the rule is a place of its one finding, in the detector's order (text
      // order: the precise one hits a rule once per statement that breaks it); the finding
      // points at the first.
      std::vector<report::Position> places;
      for (const RuleHit& hit : hits.hits) {
        if (hit.rule == rule.id) {
          places.push_back(hit.position);
          // The text analysis reads the query as one: its findings keep their first place.
          if (context.analysis != Analysis::precise) {
            break;
          }
        }
      }
      if (!places.empty()) {
        const bool raised =
            std::any_of(hits.hits.begin(), hits.hits.end(),
                        [&](const RuleHit& hit) { return hit.rule == rule.id && hit.high; });
        report::Finding finding{std::string(rule.rule_id),
                                raised ? Severity::high : rule.severity,
                                with_count(rule.message, hits.joins),
                                std::string(rule.why_it_matters),
                                {with_count(rule.evidence, hits.joins)},
                                places.front()};
        finding.rule = rule.id;
        // One place stays in `position` alone, as every filler writes it.
        if (places.size() > 1) {
          finding.locations = std::move(places);
        }
        analysis.findings.push_back(std::move(finding));
        if (!rule.anti_pattern.empty()) {
          analysis.anti_patterns.push_back(with_count(rule.anti_pattern, hits.joins));
        }
        if (!rule.risk.empty()) {
          analysis.risks.emplace_back(rule.risk);
        }
        if (!rule.suggestion.empty()) {
          analysis.suggestions.emplace_back(rule.suggestion);
        }
        score += rule.points;
      }
    }
    if (rule.id == RuleId::full_table_scan_likely && context.suggest_limit_for_exploratory &&
        hits.suggest_limit) {
      analysis.suggestions.emplace_back(kLimitSuggestion);
    }
  }
  analysis.risk_level = risk_level_for(score);
  return analysis;
}

}  // namespace marbleton::analyzer
