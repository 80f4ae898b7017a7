#include "analyzer/pg_migration.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules.h"

namespace marbleton::analyzer {
namespace {

using Ids = std::vector<std::string_view>;

constexpr std::string_view kIndex = "PG_INDEX_WITHOUT_CONCURRENTLY";
constexpr std::string_view kDropIndex = "PG_DROP_INDEX_WITHOUT_CONCURRENTLY";
constexpr std::string_view kType = "PG_COLUMN_TYPE_CHANGE";
constexpr std::string_view kVolatile = "PG_ADD_COLUMN_VOLATILE_DEFAULT";
constexpr std::string_view kNotNull = "PG_ADD_COLUMN_NOT_NULL_NO_DEFAULT";
constexpr std::string_view kSetNotNull = "PG_SET_NOT_NULL";
constexpr std::string_view kNotValid = "PG_CONSTRAINT_WITHOUT_NOT_VALID";
constexpr std::string_view kUnique = "PG_UNIQUE_WITHOUT_INDEX";
constexpr std::string_view kDropColumn = "PG_DROP_COLUMN";
constexpr std::string_view kDropTable = "PG_DROP_TABLE";
constexpr std::string_view kRename = "PG_RENAME";
constexpr std::string_view kLockTimeout = "PG_MISSING_LOCK_TIMEOUT";

// The rules fired, in order; the lock timeout left out unless asked for, so that each rule's
// table shows that rule alone.
Ids fired(std::string_view sql, bool with_lock_timeout = false) {
  Ids ids;
  for (const RuleHit& hit : detect_migration_hazards(sql)) {
    if (with_lock_timeout || hit.rule != RuleId::pg_missing_lock_timeout) {
      ids.push_back(rule_info(hit.rule).rule_id);
    }
  }
  return ids;
}

struct Case {
  std::string_view sql;
  Ids fired;
};

void check(const std::vector<Case>& cases, bool with_lock_timeout = false) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(fired(c.sql, with_lock_timeout), c.fired);
  }
}

TEST(PgMigration, RuleTableRowsCarryTheIssuesSeverities) {
  struct Row {
    RuleId rule;
    std::string_view id;
    report::Severity severity;
    unsigned points;
  };
  const Row rows[] = {
      {RuleId::pg_index_without_concurrently, kIndex, report::Severity::high, 3},
      {RuleId::pg_drop_index_without_concurrently, kDropIndex, report::Severity::medium, 2},
      {RuleId::pg_column_type_change, kType, report::Severity::high, 3},
      {RuleId::pg_add_column_volatile_default, kVolatile, report::Severity::high, 3},
      {RuleId::pg_add_column_not_null_no_default, kNotNull, report::Severity::high, 3},
      {RuleId::pg_set_not_null, kSetNotNull, report::Severity::medium, 2},
      {RuleId::pg_constraint_without_not_valid, kNotValid, report::Severity::medium, 2},
      {RuleId::pg_unique_without_index, kUnique, report::Severity::medium, 2},
      {RuleId::pg_drop_column, kDropColumn, report::Severity::medium, 2},
      {RuleId::pg_drop_table, kDropTable, report::Severity::high, 3},
      {RuleId::pg_rename, kRename, report::Severity::medium, 2},
      {RuleId::pg_ambiguous_boundary, "PG_AMBIGUOUS_BOUNDARY", report::Severity::high, 3},
      {RuleId::psql_include, "PSQL_INCLUDE", report::Severity::high, 3},
      {RuleId::psql_shell, "PSQL_SHELL", report::Severity::high, 3},
      {RuleId::psql_unreviewable, "PSQL_UNREVIEWABLE", report::Severity::medium, 2},
      {RuleId::pg_dynamic_sql, "PG_DYNAMIC_SQL", report::Severity::medium, 2},
      {RuleId::pg_uncalled_routine_hazard, "PG_UNCALLED_ROUTINE_HAZARD", report::Severity::low, 0},
      {RuleId::pg_missing_lock_timeout, kLockTimeout, report::Severity::medium, 1},
  };
  std::size_t postgres_rows = 0;
  for (const RuleInfo& info : rule_catalogue()) {
    postgres_rows += info.dialect == Dialect::postgres ? 1 : 0;
  }
  ASSERT_EQ(postgres_rows, std::size(rows));
  for (const Row& row : rows) {
    const RuleInfo& info = rule_info(row.rule);
    SCOPED_TRACE(info.rule_id);
    EXPECT_EQ(info.id, row.rule);
    EXPECT_EQ(info.dialect, Dialect::postgres);
    EXPECT_EQ(info.rule_id, row.id);
    EXPECT_EQ(info.severity, row.severity);
    EXPECT_EQ(info.points, row.points);
    for (std::string_view text :
         {info.detects, info.message, info.why_it_matters, info.evidence, info.suggestion}) {
      EXPECT_FALSE(text.empty());
    }
  }
}

// CREATE [UNIQUE] INDEX [CONCURRENTLY] [[IF NOT EXISTS] name] ON [ONLY] table [USING method] ...
TEST(PgMigration, IndexWithoutConcurrently) {
  check({
      {"CREATE INDEX idx ON t (a)", {kIndex}},
      {"create unique index idx on t(a)", {kIndex}},
      {"CREATE INDEX ON t (a)", {kIndex}},
      {"CREATE INDEX IF NOT EXISTS idx ON public.t USING btree (a) WHERE a > 0", {kIndex}},
      {"CREATE INDEX \"Idx\" ON \"Users\" (lower(email)) INCLUDE (id)", {kIndex}},
      {"CREATE /* c */ INDEX -- c\n idx ON t (a)", {kIndex}},
      {"BEGIN;\nCREATE INDEX idx ON t (a);\nCOMMIT;", {kIndex}},
      {"CREATE INDEX CONCURRENTLY idx ON t (a)", {}},
      {"CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS idx ON t (a)", {}},
      {"CREATE INDEX CONCURRENTLY ON t (a)", {}},
      // ON ONLY builds nothing only on a partitioned table; on a plain one it is a full build.
      {"CREATE INDEX idx ON ONLY parent (a)", {kIndex}},
      // A table created earlier in the file is empty and unseen by others.
      {"CREATE TABLE t (a int); CREATE INDEX idx ON t (a)", {}},
      {"CREATE TABLE IF NOT EXISTS public.t (a int); CREATE INDEX idx ON t (a)", {kIndex}},
      {"CREATE UNLOGGED TABLE t (a int); CREATE INDEX idx ON public.t (a)", {}},
      {"CREATE TABLE t (a int); CREATE INDEX idx ON \"t\" (a)", {}},
      {"CREATE TABLE s1.t (a int); CREATE INDEX idx ON s2.t (a)", {kIndex}},
      {"CREATE TABLE \"T\" (a int); CREATE INDEX idx ON t (a)", {kIndex}},
      {"CREATE INDEX idx ON t (a); CREATE TABLE t (a int)", {kIndex}},
      {"CREATE TABLE t AS SELECT 1 AS a; CREATE INDEX idx ON t (a)", {}},
      // Not statements: comments and strings.
      {"/* CREATE INDEX idx ON t (a); */ SELECT 1", {}},
      {"-- CREATE INDEX idx ON t (a);\nSELECT 'CREATE INDEX idx ON t (a)'", {}},
      // A DO block runs its statements (a constant EXECUTE its string); a function's body runs
      // when it is called, and this file never calls it.
      {"DO $$ BEGIN CREATE INDEX idx ON t (a); END $$", {kIndex}},
      {"DO $do$ BEGIN EXECUTE 'CREATE INDEX idx ON t (a)'; END $do$ LANGUAGE plpgsql", {kIndex}},
      {"CREATE FUNCTION f() RETURNS void AS $body$ CREATE INDEX idx ON t (a); $body$ "
       "LANGUAGE sql",
       {"PG_UNCALLED_ROUTINE_HAZARD"}},
      {"CREATE INDEX idx ON t (a); CREATE INDEX idx2 ON t (b)", {kIndex, kIndex}},
  });
}

// DROP INDEX [CONCURRENTLY] [IF EXISTS] name [, ...] [CASCADE | RESTRICT]
TEST(PgMigration, DropIndexWithoutConcurrently) {
  check({
      {"DROP INDEX idx", {kDropIndex}},
      {"DROP INDEX IF EXISTS public.idx, idx2 CASCADE", {kDropIndex}},
      {"DROP INDEX \"index_users_on_email\";", {kDropIndex}},
      {"DROP INDEX CONCURRENTLY idx", {}},
      {"DROP INDEX CONCURRENTLY IF EXISTS public.idx", {}},
      {"CREATE TABLE t (a int); CREATE INDEX idx ON t (a); DROP INDEX idx", {}},
      {"CREATE INDEX CONCURRENTLY idx ON s.t (a); DROP INDEX s.idx", {}},
      {"CREATE INDEX CONCURRENTLY idx ON s.t (a); DROP INDEX other.idx", {kDropIndex}},
      {"CREATE INDEX CONCURRENTLY idx ON t (a); DROP INDEX idx, old_idx", {kDropIndex}},
      {"DROP VIEW idx; DROP MATERIALIZED VIEW IF EXISTS idx", {}},
  });
}

// ALTER [COLUMN] name [SET DATA] TYPE data_type [COLLATE collation] [USING expression]
TEST(PgMigration, ColumnTypeChange) {
  check({
      {"ALTER TABLE t ALTER COLUMN a TYPE bigint", {kType}},
      {"ALTER TABLE t ALTER a SET DATA TYPE bigint", {kType}},
      {"ALTER TABLE t ALTER COLUMN a TYPE integer USING a::integer", {kType}},
      {"ALTER TABLE t ALTER COLUMN a TYPE timestamp with time zone", {kType}},
      {"ALTER TABLE t ALTER COLUMN a TYPE numeric(12, 2)", {kType}},
      {"ALTER TABLE t ALTER COLUMN a TYPE text[]", {kType}},
      {"ALTER TABLE t ALTER COLUMN a TYPE text USING a::text", {kType}},
      {"ALTER TABLE t ALTER COLUMN a TYPE text COLLATE \"C\"", {kType}},
      {"ALTER TABLE \"Users\" ALTER COLUMN \"Name\" TYPE citext", {kType}},
      // Widening a varchar or making it text keeps the rows as they are.
      {"ALTER TABLE t ALTER COLUMN a TYPE text", {}},
      {"ALTER TABLE t ALTER COLUMN a TYPE varchar(255)", {}},
      {"ALTER TABLE t ALTER COLUMN a SET DATA TYPE character varying(64)", {}},
      {"ALTER TABLE t ALTER COLUMN a TYPE character varying", {}},
      {"ALTER TABLE t ALTER COLUMN a TYPE pg_catalog.text", {}},
      {"ALTER TABLE ONLY t ALTER COLUMN a TYPE text, ALTER COLUMN b TYPE bigint", {kType}},
      {"ALTER TABLE t ALTER COLUMN a SET DEFAULT 0, ALTER COLUMN a SET STATISTICS 100", {}},
      {"CREATE TABLE t (a int); ALTER TABLE t ALTER COLUMN a TYPE bigint", {}},
  });
}

// ADD [COLUMN] [IF NOT EXISTS] name type [DEFAULT expr | GENERATED ...]
TEST(PgMigration, AddColumnVolatileDefault) {
  check({
      {"ALTER TABLE t ADD COLUMN u uuid DEFAULT gen_random_uuid()", {kVolatile}},
      {"ALTER TABLE t ADD u uuid NOT NULL DEFAULT uuid_generate_v4()", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN r float8 DEFAULT (random() * 10)", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN ts timestamptz DEFAULT clock_timestamp()", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN n bigint DEFAULT nextval('t_n_seq'::regclass)", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN id bigserial", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS id SERIAL", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN n int GENERATED ALWAYS AS IDENTITY", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN n int GENERATED BY DEFAULT AS IDENTITY (START WITH 10)",
       {kVolatile}},
      {"ALTER TABLE t ADD COLUMN total numeric GENERATED ALWAYS AS (price * qty) STORED",
       {kVolatile}},
      // Constant and stable defaults are stored once, not per row.
      {"ALTER TABLE t ADD COLUMN ts timestamptz DEFAULT now()", {}},
      {"ALTER TABLE t ADD COLUMN ts timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP", {}},
      {"ALTER TABLE t ADD COLUMN s text DEFAULT 'random()'", {}},
      {"ALTER TABLE t ADD COLUMN flag boolean DEFAULT false NOT NULL", {}},
      {"ALTER TABLE t ADD COLUMN random int", {}},
      {"CREATE TABLE t (a int); ALTER TABLE t ADD COLUMN id bigserial", {}},
  });
}

TEST(PgMigration, AddColumnNotNullWithoutDefault) {
  check({
      {"ALTER TABLE t ADD COLUMN a int NOT NULL", {kNotNull}},
      {"ALTER TABLE \"t\" ADD \"a\" integer NOT NULL", {kNotNull}},
      {"ALTER TABLE t ADD COLUMN a int CONSTRAINT a_nn NOT NULL CHECK (a > 0)", {kNotNull}},
      {"ALTER TABLE t ADD COLUMN a int NOT NULL DEFAULT 0", {}},
      {"ALTER TABLE t ADD COLUMN a int DEFAULT 0 NOT NULL", {}},
      {"ALTER TABLE t ADD COLUMN a int", {}},
      {"ALTER TABLE t ADD COLUMN a int NULL", {}},
      // Sequences and generated columns give every row a value.
      {"ALTER TABLE t ADD COLUMN id serial NOT NULL", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN a int GENERATED ALWAYS AS (b * 2) STORED NOT NULL", {kVolatile}},
      {"CREATE TABLE t (id int); ALTER TABLE t ADD COLUMN a int NOT NULL", {}},
  });
}

// ALTER [COLUMN] name { SET | DROP } NOT NULL
TEST(PgMigration, SetNotNull) {
  check({
      {"ALTER TABLE t ALTER COLUMN a SET NOT NULL", {kSetNotNull}},
      {"alter table t alter a set not null", {kSetNotNull}},
      {"ALTER TABLE t ADD COLUMN b int, ALTER COLUMN a SET NOT NULL", {kSetNotNull}},
      {"ALTER TABLE t ALTER COLUMN a DROP NOT NULL", {}},
      {"CREATE TABLE t (a int); ALTER TABLE t ALTER COLUMN a SET NOT NULL", {}},
      // A valid CHECK (a IS NOT NULL) spares the scan: the recipe itself does not fire.
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (a IS NOT NULL) NOT VALID; ALTER TABLE t VALIDATE "
       "CONSTRAINT c; ALTER TABLE t ALTER COLUMN a SET NOT NULL; ALTER TABLE t DROP CONSTRAINT c",
       {}},
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (\"A\" IS NOT NULL); ALTER TABLE public.t ALTER "
       "\"A\" SET NOT NULL",
       {kNotValid}},
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (a IS NOT NULL) NOT VALID; ALTER TABLE t ALTER "
       "COLUMN a SET NOT NULL",
       {kSetNotNull}},
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (a IS NOT NULL) NOT VALID; ALTER TABLE t VALIDATE "
       "CONSTRAINT c; ALTER TABLE t ALTER COLUMN b SET NOT NULL",
       {kSetNotNull}},
      {"ALTER TABLE u ADD CONSTRAINT c CHECK (a IS NOT NULL) NOT VALID; ALTER TABLE u VALIDATE "
       "CONSTRAINT c; ALTER TABLE t ALTER COLUMN a SET NOT NULL",
       {kSetNotNull}},
  });
}

// ADD table_constraint [NOT VALID]; VALIDATE CONSTRAINT name
TEST(PgMigration, ConstraintWithoutNotValid) {
  check({
      {"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (u) REFERENCES users (id)", {kNotValid}},
      {"ALTER TABLE t ADD FOREIGN KEY (u) REFERENCES users", {kNotValid}},
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (a > 0)", {kNotValid}},
      {"ALTER TABLE t ADD CHECK (a IS NOT NULL)", {kNotValid}},
      {"ALTER TABLE \"a\" ADD CONSTRAINT \"a_u_fk\" FOREIGN KEY (\"u_id\") REFERENCES "
       "\"auth_user\" (\"id\") DEFERRABLE INITIALLY DEFERRED",
       {kNotValid}},
      {"ALTER TABLE t ADD COLUMN u bigint REFERENCES users (id) ON DELETE CASCADE", {kNotValid}},
      {"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (u) REFERENCES users (id) NOT VALID", {}},
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (a IS NOT NULL) NOT VALID", {}},
      {"ALTER TABLE t VALIDATE CONSTRAINT fk", {}},
      {"CREATE TABLE t (u int); ALTER TABLE t ADD FOREIGN KEY (u) REFERENCES users", {}},
  });
}

// ADD [CONSTRAINT name] { UNIQUE | PRIMARY KEY } { (columns) ... | USING INDEX index }
TEST(PgMigration, UniqueWithoutIndex) {
  check({
      {"ALTER TABLE t ADD CONSTRAINT u UNIQUE (a)", {kUnique}},
      {"ALTER TABLE t ADD UNIQUE NULLS NOT DISTINCT (a, b)", {kUnique}},
      {"ALTER TABLE t ADD PRIMARY KEY (id)", {kUnique}},
      {"ALTER TABLE t ADD CONSTRAINT u UNIQUE (a) USING INDEX TABLESPACE fast", {kUnique}},
      {"ALTER TABLE t ADD COLUMN code text UNIQUE", {kUnique}},
      {"ALTER TABLE t ADD COLUMN id bigserial PRIMARY KEY", {kVolatile, kUnique}},
      {"ALTER TABLE t ADD CONSTRAINT u UNIQUE USING INDEX u_idx", {}},
      {"ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY USING INDEX pk_idx", {}},
      {"ALTER TABLE t ADD CONSTRAINT ex EXCLUDE USING gist (r WITH &&)", {}},
      {"CREATE TABLE t (id int); ALTER TABLE t ADD PRIMARY KEY (id)", {}},
  });
}

// DROP [COLUMN] [IF EXISTS] name [RESTRICT | CASCADE]; DROP CONSTRAINT ...
TEST(PgMigration, DropColumn) {
  check({
      {"ALTER TABLE t DROP COLUMN a", {kDropColumn}},
      {"ALTER TABLE t DROP a", {kDropColumn}},
      {"ALTER TABLE IF EXISTS ONLY public.t DROP COLUMN IF EXISTS a CASCADE", {kDropColumn}},
      {"ALTER TABLE t DROP COLUMN a, DROP COLUMN b", {kDropColumn, kDropColumn}},
      {"ALTER TABLE t DROP CONSTRAINT c", {}},
      {"ALTER TABLE t ALTER COLUMN a DROP DEFAULT, ALTER COLUMN b DROP NOT NULL", {}},
      {"CREATE TABLE t (a int, b int); ALTER TABLE t DROP COLUMN b", {}},
  });
}

// DROP TABLE [IF EXISTS] name [, ...]; TRUNCATE [TABLE] [ONLY] name [*] [, ...]
TEST(PgMigration, DropTableAndTruncate) {
  check({
      {"DROP TABLE t", {kDropTable}},
      {"DROP TABLE IF EXISTS public.t CASCADE", {kDropTable}},
      {"TRUNCATE t", {kDropTable}},
      {"TRUNCATE TABLE ONLY t, u * RESTART IDENTITY", {kDropTable}},
      {"CREATE TABLE t (a int); DROP TABLE t", {}},
      {"CREATE TEMP TABLE t (a int); TRUNCATE t", {}},
      {"CREATE TABLE t (a int); DROP TABLE t, u", {kDropTable}},
      {"DROP VIEW t; DROP SEQUENCE t_seq; DROP TYPE kind", {}},
  });
}

// RENAME TO new_name; RENAME [COLUMN] name TO new_name; RENAME CONSTRAINT ...
TEST(PgMigration, Rename) {
  check({
      {"ALTER TABLE t RENAME TO u", {kRename}},
      {"ALTER TABLE IF EXISTS t RENAME COLUMN a TO b", {kRename}},
      {"ALTER TABLE ONLY t RENAME a TO b", {kRename}},
      {"ALTER TABLE t RENAME CONSTRAINT c TO d", {}},
      {"ALTER INDEX i RENAME TO j", {}},
      // The new name of a table created in the file is just as new.
      {"CREATE TABLE t (a int); ALTER TABLE t RENAME TO u; ALTER TABLE u ADD COLUMN b int NOT "
       "NULL",
       {}},
  });
}

// Several actions of one ALTER TABLE, each judged, at its own place.
TEST(PgMigration, EveryActionJudged) {
  check({
      {"ALTER TABLE t ADD COLUMN a int NOT NULL, ALTER COLUMN b TYPE bigint, ADD CONSTRAINT fk "
       "FOREIGN KEY (c) REFERENCES u (id), DROP COLUMN d, ALTER COLUMN e SET NOT NULL, ADD "
       "COLUMN f uuid DEFAULT gen_random_uuid()",
       {kNotNull, kType, kNotValid, kDropColumn, kSetNotNull, kVolatile}},
  });
}

TEST(PgMigration, MissingLockTimeout) {
  check(
      {
          {"ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          {"CREATE INDEX idx ON t (a)", {kIndex, kLockTimeout}},
          {"ALTER TABLE a ADD COLUMN x int; ALTER TABLE b ADD COLUMN y int", {kLockTimeout}},
          {"SET lock_timeout = '5s'; ALTER TABLE t ADD COLUMN a int", {}},
          {"BEGIN; SET LOCAL lock_timeout TO 5000; ALTER TABLE t ADD COLUMN a int", {}},
          {"SET SESSION lock_timeout = '2s'; DROP TABLE t", {kDropTable}},
          {"SELECT set_config('lock_timeout', '3s', false); ALTER TABLE t ADD COLUMN a int", {}},
          {"BEGIN; SET LOCAL lock_timeout = '1s'; ALTER TABLE t DROP COLUMN a; COMMIT;",
           {kDropColumn}},
          // A timeout of zero, a reset or a later SET leaves the statement unguarded.
          {"SET lock_timeout = 0; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          {"SET lock_timeout = '0s'; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          {"SET lock_timeout TO DEFAULT; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          {"SET lock_timeout = '5s'; RESET lock_timeout; ALTER TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"SET lock_timeout = '5s'; RESET ALL; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          {"ALTER TABLE t ADD COLUMN a int; SET lock_timeout = '5s'", {kLockTimeout}},
          {"SET statement_timeout = '5s'; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          // Weaker locks (SHARE UPDATE EXCLUSIVE and below) let reads and writes go on.
          {"ALTER TABLE t VALIDATE CONSTRAINT c", {}},
          {"ALTER TABLE t ALTER COLUMN a SET STATISTICS 100", {}},
          {"ALTER TABLE t SET (fillfactor = 70)", {}},
          {"CREATE INDEX CONCURRENTLY idx ON t (a)", {}},
          {"DROP INDEX CONCURRENTLY idx", {}},
          {"VACUUM t; ANALYZE t", {}},
          {"REINDEX INDEX CONCURRENTLY idx", {}},
          {"REFRESH MATERIALIZED VIEW CONCURRENTLY v", {}},
          {"LOCK TABLE t IN ACCESS SHARE MODE", {}},
          {"LOCK TABLE t IN SHARE UPDATE EXCLUSIVE MODE", {}},
          {"LOCK t IN SHARE MODE NOWAIT", {}},
          // SHARE and stronger.
          {"ALTER TABLE t ADD FOREIGN KEY (u) REFERENCES users NOT VALID", {kLockTimeout}},
          {"LOCK TABLE t", {kLockTimeout}},
          {"LOCK TABLE t IN SHARE ROW EXCLUSIVE MODE", {kLockTimeout}},
          {"CREATE TRIGGER trg BEFORE UPDATE ON t FOR EACH ROW EXECUTE FUNCTION f()",
           {kLockTimeout}},
          {"VACUUM FULL t", {kLockTimeout}},
          {"REINDEX TABLE t", {kLockTimeout}},
          {"REFRESH MATERIALIZED VIEW v", {kLockTimeout}},
          // New tables: nobody else is waiting for them.
          {"CREATE TABLE t (a int); ALTER TABLE t ADD COLUMN b int; CREATE INDEX i ON t (b)", {}},
          {"CREATE TABLE t (a int); LOCK TABLE t", {}},
          // A foreign key locks the table it references (SHARE ROW EXCLUSIVE), new or not.
          {"CREATE TABLE p (id int, u int REFERENCES users (id))", {kLockTimeout}},
          {"CREATE TABLE p (u int); ALTER TABLE p ADD CONSTRAINT fk FOREIGN KEY (u) REFERENCES "
           "public.users (id)",
           {kLockTimeout}},
          {"CREATE TABLE a (id int PRIMARY KEY); CREATE TABLE b (a_id int REFERENCES a)", {}},
          // A new partition locks its parent ACCESS EXCLUSIVE; an attached table is locked so
          // and scanned, whatever the parent.
          {"CREATE TABLE p1 PARTITION OF p FOR VALUES FROM (0) TO (10)", {kLockTimeout}},
          {"CREATE TABLE p (a int) PARTITION BY RANGE (a); CREATE TABLE p1 PARTITION OF p FOR "
           "VALUES FROM (0) TO (10)",
           {}},
          {"ALTER TABLE p ATTACH PARTITION old FOR VALUES FROM (0) TO (10)", {kLockTimeout}},
          {"CREATE TABLE p (a int) PARTITION BY RANGE (a); ALTER TABLE p ATTACH PARTITION old FOR "
           "VALUES FROM (0) TO (10)",
           {kLockTimeout}},
          {"CREATE TABLE p (a int) PARTITION BY RANGE (a); CREATE TABLE n (a int); ALTER TABLE p "
           "ATTACH PARTITION n FOR VALUES FROM (0) TO (10)",
           {}},
      },
      true);
}

// Which relations the file made, read as the server reads names: a relation is the file's own
// only when the name finds the one the file created, and IF NOT EXISTS makes nothing new.
TEST(PgMigration, TheFilesOwnRelationsAreTheOnesItsNamesFind) {
  check({
      // The reproducers: each hid the index build, the rewrite and the drop of the real users.
      {"CREATE TABLE IF NOT EXISTS users (id int); CREATE INDEX idx ON users (email); ALTER "
       "TABLE users ALTER COLUMN id TYPE bigint; DROP TABLE users",
       {kIndex, kType, kDropTable}},
      {"CREATE TABLE scratch.users (id int); CREATE INDEX idx ON users (email); ALTER TABLE "
       "users ALTER COLUMN id TYPE bigint; DROP TABLE users",
       {kIndex, kType, kDropTable}},
      {"CREATE TABLE users\u00a0v2 (id int); CREATE INDEX idx ON users (email); ALTER TABLE "
       "users ALTER COLUMN id TYPE bigint; DROP TABLE users",
       {kIndex, kType, kDropTable}},
      {"CREATE TABLE u (id int); CREATE INDEX idx ON U&\"users\" (email); ALTER TABLE "
       "U&\"users\" ALTER COLUMN id TYPE bigint; DROP TABLE U&\"users\"",
       {kIndex, kType, kDropTable}},
      // U&"..." is one name with its escapes decoded, whatever the escape character.
      {"CREATE TABLE users (id int); CREATE INDEX idx ON U&\"\\0075sers\" (id)", {}},
      {"CREATE TABLE users (id int); CREATE INDEX idx ON U&\"!+000075sers\" UESCAPE '!' (id)", {}},
      {"CREATE TABLE users (id int); CREATE INDEX idx ON U&\"\\0055sers\" (id)", {kIndex}},
      {"CREATE TABLE users\u00a0v2 (id int); CREATE INDEX idx ON \"users\u00a0v2\" (id)", {}},
      // An unqualified name finds the first schema of the search path: public, or what the file
      // sets; a temporary table comes before every schema.
      {"CREATE TABLE users (id int); CREATE INDEX idx ON public.users (id)", {}},
      {"CREATE TABLE public.users (id int); CREATE INDEX idx ON users (id)", {}},
      {"CREATE SCHEMA scratch; SET search_path = scratch, public; CREATE TABLE users (id int); "
       "CREATE INDEX idx ON scratch.users (id); CREATE INDEX idx2 ON users (id)",
       {}},
      // The server skips a schema that does not exist, for a CREATE as for a name: without
      // knowing that scratch exists, users may be public's.
      {"SET search_path = scratch, public; CREATE TABLE users (id int); CREATE INDEX idx ON "
       "users (id)",
       {kIndex}},
      {"CREATE TABLE scratch.users (id int); SET search_path = scratch, public; CREATE INDEX idx "
       "ON users (id); CREATE INDEX idx2 ON scratch.users (id)",
       {kIndex}},
      {"CREATE TABLE scratch.users (id int); CREATE SCHEMA scratch; SET search_path = scratch, "
       "public; CREATE INDEX idx ON users (id)",
       {kIndex}},
      {"CREATE SCHEMA scratch; CREATE TABLE scratch.users (id int); DROP SCHEMA scratch CASCADE; "
       "CREATE SCHEMA scratch; SET search_path = scratch, public; CREATE INDEX idx ON users (id)",
       {kIndex}},
      {"DROP SCHEMA public CASCADE; CREATE TABLE users (id int); CREATE INDEX idx ON users (id)",
       {kIndex}},
      {"SET search_path = scratch, public; CREATE TABLE users (id int); CREATE INDEX idx ON "
       "public.users (id)",
       {kIndex}},
      {"CREATE SCHEMA IF NOT EXISTS scratch; CREATE TABLE scratch.users (id int); SET search_path "
       "TO scratch; CREATE INDEX idx ON users (id)",
       {}},
      {"CREATE SCHEMA scratch; CREATE TABLE scratch.users (id int); SET SCHEMA 'scratch'; CREATE "
       "INDEX idx ON users (id)",
       {}},
      {"SET search_path = scratch; CREATE TABLE users (id int); RESET search_path; CREATE INDEX "
       "idx ON users (id)",
       {kIndex}},
      {"CREATE SCHEMA scratch; CREATE TABLE scratch.users (id int); SELECT "
       "set_config('search_path', 'Scratch, public', false); CREATE INDEX idx ON users (id)",
       {}},
      // A set_config that may run any number of times, or of a setting named by an expression,
      // leaves the search path unknown.
      {"CREATE TABLE scratch.users (id int); SELECT set_config('search_path', 'scratch', false) "
       "WHERE false; CREATE INDEX idx ON users (id)",
       {kIndex}},
      {"SET search_path = scratch; SELECT set_config('search' || '_path', 'public', false); "
       "CREATE TABLE users (id int); CREATE INDEX idx ON scratch.users (id)",
       {kIndex}},
      {"SELECT set_config('search_path', '', false), pg_catalog.set_config('lock_timeout', '1s', "
       "false); CREATE TABLE users (id int); CREATE INDEX idx ON users (id)",
       {kIndex}},
      // A string is one schema: 'scratch, public' names a schema called so.
      {"CREATE TABLE scratch.users (id int); SET search_path = 'scratch, public'; CREATE INDEX "
       "idx ON users (id)",
       {kIndex}},
      // pg_dump's empty search path: an unqualified CREATE fails, so nothing is new.
      {"SELECT pg_catalog.set_config('search_path', '', false); CREATE TABLE users (id int); "
       "CREATE INDEX idx ON users (id)",
       {kIndex}},
      {"SET search_path = pg_catalog, public; CREATE TABLE users (id int); CREATE INDEX idx ON "
       "users (id)",
       {kIndex}},
      {"CREATE TEMP TABLE users (id int); CREATE INDEX idx ON users (id)", {}},
      {"CREATE TEMP TABLE users (id int); CREATE INDEX idx ON public.users (id)", {kIndex}},
      {"CREATE TEMP TABLE users (id int); SET search_path = public, pg_temp; CREATE INDEX idx ON "
       "users (id)",
       {kIndex}},
      {"SET search_path = pg_temp, public; CREATE TABLE users (id int); CREATE INDEX idx ON "
       "pg_temp.users (id)",
       {}},
      // ON COMMIT DROP: gone when its block ends, at once outside one.
      {"CREATE TEMP TABLE users (id int) ON COMMIT DROP; CREATE INDEX idx ON users (id)", {kIndex}},
      {"BEGIN; CREATE TEMP TABLE users (id int) ON COMMIT DROP; CREATE INDEX idx ON users (id); "
       "COMMIT; CREATE INDEX idx2 ON users (id)",
       {kIndex}},
      {"CREATE TEMP TABLE users (id int) ON COMMIT PRESERVE ROWS; CREATE INDEX idx ON users (id)",
       {}},
      {"CREATE TEMP TABLE users (id int); DISCARD TEMP; CREATE INDEX idx ON users (id)", {kIndex}},
      {"CREATE SCHEMA scratch; "
       "SET search_path = scratch; CREATE TABLE scratch.users (id int); DISCARD ALL; CREATE "
       "INDEX idx ON users (id)",
       {kIndex}},
      {"CREATE SCHEMA scratch; BEGIN; SET LOCAL search_path = scratch; CREATE TABLE users (id "
       "int); COMMIT; CREATE INDEX idx ON users (id); CREATE INDEX idx2 ON scratch.users (id)",
       {kIndex}},
      {"SET LOCAL search_path = scratch; CREATE TABLE users (id int); CREATE INDEX idx ON "
       "public.users (id)",
       {}},
      // A search path this reading cannot follow leaves every unqualified name unknown.
      {"SET search_path = E'scr\\141tch'; CREATE TABLE users (id int); CREATE INDEX idx ON "
       "users (id)",
       {kIndex}},
      // Once dropped, renamed or moved, the name may find another schema's table.
      {"CREATE SCHEMA scratch; SET search_path = scratch, public; CREATE TABLE users (id int); "
       "DROP TABLE users; CREATE INDEX idx ON users (id)",
       {kIndex}},
      {"CREATE TABLE users (id int); ALTER TABLE users RENAME TO users2; CREATE INDEX idx ON "
       "users (id); CREATE INDEX idx2 ON users2 (id)",
       {kIndex}},
      {"CREATE TABLE users (id int); ALTER TABLE users SET SCHEMA scratch; CREATE INDEX idx ON "
       "users (id); CREATE INDEX idx2 ON scratch.users (id)",
       {kIndex}},
      // A table created in a block that rolls back is gone again.
      {"CREATE SCHEMA scratch; "
       "SET search_path = scratch, public; BEGIN; CREATE TABLE users (id int); ROLLBACK; CREATE "
       "INDEX idx ON users (id)",
       {kIndex}},
      {"BEGIN; CREATE TABLE users (id int); SAVEPOINT s; CREATE TABLE orders (id int); ROLLBACK "
       "TO SAVEPOINT s; COMMIT; CREATE INDEX idx ON users (id); CREATE INDEX idx2 ON orders (id)",
       {kIndex}},
      // IF NOT EXISTS builds no index of the file's own either.
      {"CREATE INDEX CONCURRENTLY IF NOT EXISTS idx ON users (id); DROP INDEX idx", {kDropIndex}},
      {"CREATE INDEX CONCURRENTLY idx ON users (id); DROP INDEX public.idx", {}},
      {"SET search_path = scratch, public; CREATE INDEX CONCURRENTLY idx ON public.users (id); "
       "DROP INDEX idx",
       {kDropIndex}},
  });
  // Names are cut to 63 bytes, as the server cuts them.
  const std::string long_names = "CREATE TABLE " + std::string(70, 'a') +
                                 " (id int); CREATE INDEX idx ON " + std::string(63, 'a') +
                                 " (id); CREATE INDEX idx2 ON " + std::string(62, 'a') + " (id)";
  EXPECT_EQ(fired(long_names), Ids{kIndex});
}

// ONLY spares the build on a table the file shows is partitioned, and names are compared after
// they are normalised, quoted or not.
TEST(PgMigration, OnlyAndQuotedNames) {
  check({
      {"CREATE INDEX idx ON ONLY users (email)", {kIndex}},
      {"CREATE TABLE IF NOT EXISTS users (id int) PARTITION BY RANGE (id); CREATE INDEX idx ON "
       "ONLY users (id)",
       {kIndex}},
      // A partition that existed brings its rows to the file's partitioned table: only ON ONLY
      // builds nothing then.
      {"CREATE TABLE p (id int) PARTITION BY RANGE (id); ALTER TABLE p ATTACH PARTITION old FOR "
       "VALUES FROM (0) TO (10); CREATE INDEX idx ON ONLY p (id); CREATE INDEX idx2 ON p (id)",
       {kIndex}},
      {"CREATE TABLE p (id int) PARTITION BY RANGE (id); CREATE TABLE p1 PARTITION OF p FOR "
       "VALUES FROM (0) TO (10); CREATE INDEX idx ON p (id)",
       {}},
      {"ALTER TABLE t ADD COLUMN r float8 DEFAULT \"random\"()", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN r float8 DEFAULT pg_catalog.\"random\"()", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN u uuid DEFAULT U&\"gen_random_uuid\"()", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN r float8 DEFAULT \"Random\"()", {}},
      {"ALTER TABLE t ADD COLUMN id \"serial\"", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN id pg_catalog.bigserial", {kVolatile}},
      {"ALTER TABLE t ADD COLUMN id \"SERIAL\"", {}},
      {"ALTER TABLE t ALTER COLUMN a TYPE \"text\"", {}},
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (\"a\" IS NOT NULL) NOT VALID; ALTER TABLE t "
       "VALIDATE CONSTRAINT \"c\"; ALTER TABLE t ALTER COLUMN a SET NOT NULL",
       {}},
      // A dropped check proves nothing any more.
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (a IS NOT NULL) NOT VALID; ALTER TABLE t VALIDATE "
       "CONSTRAINT c; ALTER TABLE t DROP CONSTRAINT c; ALTER TABLE t ALTER COLUMN a SET NOT NULL",
       {kSetNotNull}},
  });
}

// lock_timeout values as the server reads them: a value it rounds to zero milliseconds, or one
// it refuses, sets no timeout.
TEST(PgMigration, LockTimeoutValuesAreReadAsTheServerReadsThem) {
  struct Value {
    std::string_view value;
    bool sets;
  };
  const Value values[] = {
      {"'1us'", false},
      {"0.4", false},
      {"0.5", false},
      {".5", false},
      {"'1.4us'", false},
      {"'0.0004s'", false},
      {"'0.00001min'", false},
      {"-0.4", false},
      {"-5", false},
      {"'5S'", false},
      {"'2147483648'", false},
      {"'24.9d'", false},
      {"'inf'", false},
      {"'08'", false},
      {"on", false},
      {"5s", false},
      {"'5s' '1'", false},
      {"1, 2", false},
      {"DEFAULT", false},
      {"'default'", false},
      {"''", false},
      {"0.6", true},
      {"1.5", true},
      {"'600us'", true},
      {"'1500us'", true},
      {"'0x10'", true},
      {"'010'", true},
      {"010", true},
      {"' 5 s '", true},
      {"'1e3'", true},
      {"+5", true},
      {"'1.5min'", true},
      {"'1 min'", true},
      {"\"5s\"", true},
      {"E'4s'", true},
      {"$$6s$$", true},
      {"'24d'", true},
  };
  for (const Value& v : values) {
    const std::string sql =
        "SET lock_timeout = " + std::string(v.value) + "; ALTER TABLE t ADD COLUMN a int";
    SCOPED_TRACE(sql);
    EXPECT_EQ(fired(sql, true), v.sets ? Ids{} : Ids{kLockTimeout});
    const std::string config = "SELECT set_config('lock_timeout', " + std::string(v.value) +
                               ", false); ALTER TABLE t ADD COLUMN a int";
    if (v.value.starts_with('\'')) {
      EXPECT_EQ(fired(config, true), v.sets ? Ids{} : Ids{kLockTimeout}) << config;
    }
  }
}

// A timeout counts where the server applies it: SET LOCAL and set_config(..., true) only inside
// an explicit block, until its end; ROLLBACK undoes a SET made in the block.
TEST(PgMigration, LockTimeoutLastsAsLongAsTheServerKeepsIt) {
  check(
      {
          {"SET LOCAL lock_timeout = '1s'; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          {"SELECT set_config('lock_timeout', '1s', true); ALTER TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"SELECT set_config('lock_timeout', '1s', 'yes'); ALTER TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"SELECT set_config('lock_timeout', '1s', 'off'); ALTER TABLE t ADD COLUMN a int", {}},
          {"SELECT set_config('lock_timeout', '1s', f); ALTER TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"BEGIN; SET LOCAL lock_timeout = '1s'; ALTER TABLE t ADD COLUMN a int; COMMIT;", {}},
          {"START TRANSACTION; SELECT set_config('lock_timeout', '1s', true); ALTER TABLE t ADD "
           "COLUMN a int; COMMIT;",
           {}},
          {"BEGIN; SET LOCAL lock_timeout = '1s'; COMMIT; ALTER TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"BEGIN; SET LOCAL lock_timeout = '1s'; END; ALTER TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"BEGIN; SET LOCAL lock_timeout = '1s'; COMMIT AND CHAIN; ALTER TABLE t ADD COLUMN a "
           "int",
           {kLockTimeout}},
          {"BEGIN; SET lock_timeout = '1s'; COMMIT; ALTER TABLE t ADD COLUMN a int", {}},
          {"BEGIN; SET lock_timeout = '1s'; ROLLBACK; ALTER TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"BEGIN; SET lock_timeout = '1s'; ABORT; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
          {"BEGIN; SET lock_timeout = '1s'; SAVEPOINT a; SET lock_timeout = 0; ROLLBACK TO a; "
           "ALTER TABLE t ADD COLUMN a int",
           {}},
          {"BEGIN; SAVEPOINT a; SET lock_timeout = '1s'; ROLLBACK TO SAVEPOINT a; ALTER TABLE t "
           "ADD COLUMN a int",
           {kLockTimeout}},
          {"BEGIN; SAVEPOINT a; SET lock_timeout = '1s'; RELEASE a; COMMIT; ALTER TABLE t ADD "
           "COLUMN a int",
           {}},
          {"BEGIN; SET lock_timeout = '1s'; SET LOCAL lock_timeout = 0; COMMIT; ALTER TABLE t ADD "
           "COLUMN a int",
           {}},
          {"BEGIN; SET LOCAL lock_timeout = '1s'; PREPARE TRANSACTION 'x'; ALTER TABLE t ADD "
           "COLUMN a int",
           {kLockTimeout}},
          {"BEGIN; SET lock_timeout = '1s'; PREPARE TRANSACTION 'x'; ALTER TABLE t ADD COLUMN a "
           "int",
           {kLockTimeout}},
          {"SET lock_timeout = '1s'; BEGIN; SET LOCAL lock_timeout = 0; COMMIT; ALTER TABLE t ADD "
           "COLUMN a int",
           {}},
          // COMMIT outside a block and ROLLBACK PREPARED end nothing.
          {"SET lock_timeout = '1s'; COMMIT; ROLLBACK PREPARED 'x'; ALTER TABLE t ADD COLUMN a int",
           {}},
          {"SET \"LOCK_TIMEOUT\" = '1s'; ALTER TABLE t ADD COLUMN a int", {}},
          {"SELECT set_config('lock_timeout', '1s', false) FROM generate_series(1, 0); ALTER "
           "TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"SET lock_timeout = '1s'; SELECT set_config(name, '0', false) FROM settings; ALTER "
           "TABLE t ADD COLUMN a int",
           {kLockTimeout}},
          {"SET lock_timeout = '1s'; DISCARD ALL; ALTER TABLE t ADD COLUMN a int", {kLockTimeout}},
      },
      true);
}

TEST(PgMigration, HitsCarryPositions) {
  const std::string sql =
      "-- add a column\n"
      "BEGIN;\n"
      "ALTER TABLE users\n"
      "  ADD COLUMN a int NOT NULL,\n"
      "  DROP COLUMN b;\n"
      "CREATE INDEX idx ON users (a);\n"
      "COMMIT;\n";
  const std::vector<RuleHit> expected = {
      {RuleId::pg_missing_lock_timeout, {3, 1}},
      {RuleId::pg_add_column_not_null_no_default, {4, 3}},
      {RuleId::pg_drop_column, {5, 3}},
      {RuleId::pg_index_without_concurrently, {6, 1}},
  };
  EXPECT_EQ(detect_migration_hazards(sql), expected);
  // Columns count characters, not bytes.
  EXPECT_EQ(detect_migration_hazards("SET lock_timeout = '1s'; ALTER TABLE \"ünï\" DROP x"),
            (std::vector<RuleHit>{{RuleId::pg_drop_column, {1, 44}}}));
}

TEST(PgMigration, PsqlMetaCommandsEndAtTheirLine) {
  const std::vector<RuleHit> expected = {
      {RuleId::pg_index_without_concurrently, {2, 1}},
      {RuleId::pg_missing_lock_timeout, {2, 1}},
  };
  EXPECT_EQ(detect_migration_hazards("\\set ON_ERROR_STOP on\nCREATE INDEX i ON t (a);"), expected);
}

// Statements found after comments, meta-commands and odd white space, wherever they start.
TEST(PgMigration, StatementStartsAfterAnythingTheLexerSkips) {
  check({
      {"SELECT 1; -- x;\n/* y /* z; */ */ CREATE INDEX i ON t (a)", {kIndex}},
      {"/* a; */ DROP TABLE t", {kDropTable}},
      {"\\set x 1\n\\timing on\nDROP TABLE t", {kDropTable}},
      {"SELECT 'x;';\tDROP TABLE t", {kDropTable}},
      // The server takes a no-break space for a letter: "\u00a0drop" is a name, not a command.
      {"SELECT 'x;';\u00a0DROP TABLE t", {}},
      {"SELECT 1;\tdrop\ntable t;", {kDropTable}},
      {"SELECT 'a; DROP TABLE t'", {}},
      {"SELECT 1 -- ; DROP TABLE t", {}},
  });
}

TEST(PgMigration, QueriesAndEmptyTextFireNothing) {
  check({
      {"", {}},
      {";;", {}},
      {"SELECT * FROM t", {}},
      {"UPDATE t SET a = 1; DELETE FROM t; INSERT INTO t VALUES (1)", {}},
      {"CREATE VIEW v AS SELECT 1; CREATE SEQUENCE s; COMMENT ON TABLE t IS 'x'", {}},
      {"ALTER TABLE", {}},
      {"CREATE INDEX", {}},
      {"DROP", {}},
  });
}

// In the rule engine the migration rules belong to the postgres dialect alone: under it they
// fire with the detector's positions and weigh in the risk level, whichever analysis reads the
// rest; under any other dialect the same text gives exactly the findings it gave before.
TEST(PgMigration, TheEngineAppliesTheRulesUnderThePostgresDialectOnly) {
  const std::string sql = "-- backfill\nALTER TABLE users ALTER COLUMN id TYPE bigint;\n";
  for (const Analysis analysis : {Analysis::text, Analysis::precise}) {
    SCOPED_TRACE(analysis == Analysis::text ? "text" : "precise");
    Context options;
    options.analysis = analysis;
    const StaticAnalysis generic = analyze_sql(sql, options);
    for (const Dialect dialect : {Dialect::generic, Dialect::athena}) {
      options.dialect = dialect;
      const StaticAnalysis other = analyze_sql(sql, options);
      for (const auto& finding : other.findings) {
        EXPECT_FALSE(finding.rule_id.starts_with("PG_")) << finding.rule_id;
      }
    }
    options.dialect = Dialect::postgres;
    const StaticAnalysis postgres = analyze_sql(sql, options);
    ASSERT_EQ(postgres.findings.size(), generic.findings.size() + 2);
    // The generic findings first, as before, then the migration rules in table order.
    for (std::size_t i = 0; i < generic.findings.size(); ++i) {
      EXPECT_EQ(postgres.findings[i].rule_id, generic.findings[i].rule_id);
    }
    const auto& type = postgres.findings[generic.findings.size()];
    const auto& timeout = postgres.findings[generic.findings.size() + 1];
    EXPECT_EQ(type.rule_id, kType);
    EXPECT_EQ(type.severity, report::Severity::high);
    EXPECT_EQ(type.position, (report::Position{2, 19}));  // the ALTER COLUMN action
    EXPECT_EQ(timeout.rule_id, kLockTimeout);
    EXPECT_EQ(timeout.position, (report::Position{2, 1}));
    // 3 + 1 points: alone (precise) a medium risk; with the text analysis' MISSING_WHERE (2), high.
    EXPECT_EQ(postgres.risk_level,
              analysis == Analysis::text ? level::Level::high : level::Level::medium);
  }
}

// The prefilter answers most texts without lexing them; it must never clear one in which the
// detector finds a hazard: a carriage return ends a "--" comment for the server and the lexer,
// and a token opened on a meta-command line may carry the next statement to a later line.
TEST(PgMigration, PrefilterClearsNothingTheDetectorFinds) {
  const std::string_view cases[] = {
      "-- add the email index\rCREATE INDEX idx ON users (email);",
      "SELECT 1; -- done\rCREATE INDEX idx ON users (email);",
      "\\set x '\n' CREATE INDEX idx ON users (email);",
      "\\echo /*\n*/ CREATE INDEX idx ON users (email);",
  };
  for (const std::string_view sql : cases) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(may_hold_migration_hazard(sql));
    EXPECT_EQ(fired(sql), Ids{kIndex});
    EXPECT_EQ(detect_migration_hazards(sql, MigrationReading{sql::Quoting::common, false}),
              detect_migration_hazards(sql));
  }
  EXPECT_FALSE(may_hold_migration_hazard("-- CREATE INDEX\nSELECT 1; -- DROP TABLE t\n"));
}

}  // namespace
}  // namespace marbleton::analyzer
