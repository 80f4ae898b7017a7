// What the precise table reading lists for definitions (CREATE, ALTER, DROP of tables, views,
// materialized views, indexes, sequences, routines and triggers), written from the grammars of
// CREATE TABLE, CREATE VIEW and ALTER TABLE of PostgreSQL, MySQL, SQLite and BigQuery: the object
// created or changed, the tables a REFERENCES names and those a query inside reads; never a
// keyword. Then the statement forms whose modifiers or names were misread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "insights/precise_tables.h"

namespace marbleton::insights {
namespace {

struct Case {
  const char* sql;
  std::vector<std::string> tables;
};

void expect_tables(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(extract_tables_precise(c.sql), c.tables) << c.sql;
  }
}

TEST(PreciseDefinitions, PostgreSql) {
  expect_tables({
      // CREATE TABLE: column constraints, table constraints, every referential action.
      {"CREATE TABLE IF NOT EXISTS s.orders (id bigint PRIMARY KEY, "
       "customer_id int NOT NULL REFERENCES customers(id) ON DELETE CASCADE ON UPDATE RESTRICT, "
       "status text DEFAULT 'new' CHECK (status IN ('new', 'done')))",
       {"s.orders", "customers"}},
      {"CREATE TABLE c (id int, pid int, qid int,\n"
       "  CONSTRAINT fk_p FOREIGN KEY (pid) REFERENCES p (id) ON DELETE SET NULL\n"
       "    ON UPDATE NO ACTION MATCH FULL DEFERRABLE INITIALLY DEFERRED,\n"
       "  FOREIGN KEY (qid) REFERENCES q ON DELETE SET DEFAULT,\n"
       "  CONSTRAINT u UNIQUE (pid, qid))",
       {"c", "p", "q"}},
      {"CREATE TEMP TABLE scratch (a int) ON COMMIT DELETE ROWS", {"scratch"}},
      {"CREATE UNLOGGED TABLE t (LIKE src INCLUDING ALL)", {"t", "src"}},
      {"CREATE TABLE m2020 PARTITION OF measurement FOR VALUES FROM ('2020-01-01') TO "
       "('2021-01-01')",
       {"m2020", "measurement"}},
      {"CREATE TABLE t (a int) WITH (fillfactor = 70) TABLESPACE fast", {"t"}},
      // CREATE TABLE ... AS: the query's tables.
      {"CREATE TABLE big AS SELECT o.id FROM orders o JOIN items i ON i.oid = o.id WITH NO DATA",
       {"big", "orders", "items"}},
      {"CREATE TABLE t AS (SELECT * FROM s WHERE x > 1)", {"t", "s"}},
      {"CREATE TABLE t AS WITH c AS (SELECT * FROM s) SELECT * FROM c", {"t", "s"}},
      // CREATE VIEW and MATERIALIZED VIEW.
      {"CREATE OR REPLACE TEMP RECURSIVE VIEW nums (n) AS VALUES (1)", {"nums"}},
      {"CREATE VIEW v WITH (security_barrier) AS SELECT * FROM t WITH LOCAL CHECK OPTION",
       {"v", "t"}},
      {"CREATE MATERIALIZED VIEW IF NOT EXISTS mv AS SELECT a FROM t WITH NO DATA", {"mv", "t"}},
      // CREATE SCHEMA with its elements: each is a definition of its own.
      {"CREATE SCHEMA hollywood CREATE TABLE films (title text, release date) "
       "CREATE VIEW winners AS SELECT title, release FROM awards WHERE award IS NOT NULL "
       "CREATE TABLE extras (id int REFERENCES films (id))",
       {"films", "winners", "awards", "extras"}},
      {"CREATE SCHEMA IF NOT EXISTS s AUTHORIZATION joe", {}},
      // ALTER TABLE: the table changed and the tables its new constraints reference.
      {"ALTER TABLE IF EXISTS ONLY t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES p(id) "
       "ON DELETE CASCADE",
       {"t", "p"}},
      {"ALTER TABLE t ALTER COLUMN c SET DEFAULT 0, DROP COLUMN d CASCADE", {"t"}},
      {"ALTER TABLE t RENAME TO u", {"t"}},
      {"ALTER TABLE t ADD COLUMN ts timestamptz DEFAULT now() NOT NULL", {"t"}},
      // Indexes, sequences, routines, triggers.
      {"CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS i ON ONLY t USING btree (a) WHERE b", {"t"}},
      {"CREATE INDEX ON t (a)", {"t"}},
      {"DROP INDEX IF EXISTS i CASCADE", {}},
      {"CREATE SEQUENCE IF NOT EXISTS s START 1 OWNED BY t.id", {}},
      {"CREATE OR REPLACE FUNCTION audit() RETURNS trigger AS $$\nBEGIN\n"
       "  INSERT INTO audit_log SELECT * FROM src;\n  RETURN NEW;\nEND\n$$ LANGUAGE plpgsql",
       {"audit_log", "src"}},
      {"CREATE FUNCTION n() RETURNS int LANGUAGE sql AS 'SELECT count(*) FROM t'", {"t"}},
      {"CREATE PROCEDURE p() LANGUAGE plpython3u AS $$ plpy.execute('select * from x') $$", {}},
      {"CREATE TRIGGER trg BEFORE INSERT OR UPDATE OF a, b ON t FOR EACH ROW EXECUTE FUNCTION "
       "f()",
       {"t"}},
      {"DROP TABLE IF EXISTS a, s.b CASCADE", {"a", "s.b"}},
      {"DROP MATERIALIZED VIEW mv", {"mv"}},
      {"DROP FUNCTION IF EXISTS f(int)", {}},
  });
}

TEST(PreciseDefinitions, MySql) {
  expect_tables({
      {"CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY,\n"
       "  ts TIMESTAMP DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
       "  pid INT, KEY k (pid),\n"
       "  CONSTRAINT fk FOREIGN KEY (pid) REFERENCES p (id) ON DELETE RESTRICT ON UPDATE CASCADE\n"
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
       {"t", "p"}},
      {"CREATE TABLE t LIKE s", {"t", "s"}},
      {"CREATE TEMPORARY TABLE IF NOT EXISTS t SELECT * FROM s", {"t", "s"}},
      {"CREATE DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW v AS SELECT * FROM t",
       {"v", "t"}},
      {"CREATE ALGORITHM = MERGE VIEW v AS SELECT 1", {"v"}},
      {"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES p (id) ON DELETE CASCADE, "
       "ADD INDEX i (a)",
       {"t", "p"}},
      {"ALTER TABLE t MODIFY COLUMN c INT NOT NULL AFTER b", {"t"}},
      {"DROP INDEX i ON t", {"t"}},
      {"DROP TEMPORARY TABLE IF EXISTS t", {"t"}},
      {"CREATE PROCEDURE p() BEGIN SELECT * FROM t", {"t"}},
      {"CREATE TRIGGER trg AFTER INSERT ON orders FOR EACH ROW INSERT INTO audit (id) VALUES "
       "(NEW.id)",
       {"orders", "audit"}},
  });
}

TEST(PreciseDefinitions, Sqlite) {
  expect_tables({
      {"CREATE TABLE IF NOT EXISTS main.t (id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "  pid INTEGER REFERENCES p(id) ON DELETE CASCADE ON UPDATE NO ACTION,\n"
       "  a TEXT, UNIQUE (a) ON CONFLICT REPLACE) WITHOUT ROWID",
       {"main.t", "p"}},
      {"CREATE TEMP VIEW IF NOT EXISTS v AS SELECT * FROM t", {"v", "t"}},
      {"ALTER TABLE t RENAME COLUMN a TO b", {"t"}},
      {"ALTER TABLE t ADD COLUMN c INTEGER REFERENCES p(id)", {"t", "p"}},
      {"CREATE TRIGGER trg AFTER UPDATE OF col ON t BEGIN UPDATE counts SET n = n + 1; END",
       {"t", "counts"}},
      {"CREATE UNIQUE INDEX IF NOT EXISTS i ON t (a) WHERE b IS NOT NULL", {"t"}},
  });
}

TEST(PreciseDefinitions, BigQuery) {
  expect_tables({
      {"CREATE OR REPLACE TABLE `proj.ds.t` PARTITION BY DATE(ts) CLUSTER BY a\n"
       "OPTIONS (description = 'x') AS SELECT * FROM proj.ds.s",
       {"proj.ds.t", "proj.ds.s"}},
      {"CREATE TEMP TABLE t (a INT64, b STRUCT<x STRING>)", {"t"}},
      {"CREATE OR REPLACE VIEW moz-fx-data-shared-prod.telemetry.v AS\n"
       "SELECT * FROM moz-fx-data-shared-prod.telemetry.main",
       {"moz-fx-data-shared-prod.telemetry.v", "moz-fx-data-shared-prod.telemetry.main"}},
      {"CREATE MATERIALIZED VIEW proj.ds.mv OPTIONS (enable_refresh = true) AS\n"
       "SELECT a, COUNT(*) FROM proj.ds.t GROUP BY a",
       {"proj.ds.mv", "proj.ds.t"}},
      {"CREATE TABLE ds.t2 CLONE ds.t1", {"ds.t2", "ds.t1"}},
      {"CREATE OR REFRESH STREAMING LIVE TABLE s AS SELECT * FROM raw", {"s", "raw"}},
      {"CREATE TABLE ds.t2 COPY ds.t1", {"ds.t2", "ds.t1"}},
      {"CREATE OR REPLACE FUNCTION udf.f(x INT64) RETURNS INT64 AS (x + 1)", {}},
      {"CREATE OR /* c */ REPLACE /* c */ FUNCTION /* c */ udf.f(x INT64) AS (x + 1)", {}},
      {"CREATE TEMP FUNCTION f(x INT64) AS ((SELECT MAX(v) FROM ds.lookup WHERE k = x))",
       {"ds.lookup"}},
      {"CREATE OR REPLACE TABLE FUNCTION ds.tf(n INT64) AS SELECT * FROM ds.t WHERE n > 0",
       {"ds.t"}},
      {"CREATE FUNCTION f(s STRING) RETURNS STRING LANGUAGE js AS r\"\"\"\n"
       "return s.replace('from x', '');\n\"\"\"",
       {}},
      {"ALTER TABLE proj.ds.t ADD COLUMN IF NOT EXISTS c STRING, SET OPTIONS (description = 'x')",
       {"proj.ds.t"}},
      {"ALTER VIEW v SET OPTIONS (description = 'x')", {"v"}},
      {"DROP VIEW IF EXISTS proj.ds.v", {"proj.ds.v"}},
      {"DROP SCHEMA s CASCADE", {}},
      {"SELECT * FROM project-a.dataset-b.table_c", {"project-a.dataset-b.table_c"}},
      {"SELECT * FROM my-project-123.ds.t", {"my-project-123.ds.t"}},
      // A hyphen between names elsewhere is a minus.
      {"SELECT a-b.c FROM t WHERE x = y-z.w", {"t"}},
  });
}

// DML words inside definitions, modifiers before a target, names cut short, missed items.
TEST(PreciseDefinitions, OtherMisreadForms) {
  expect_tables({
      {"ALTER TABLE t UPDATE age = age + 1 WHERE id = 1", {"t"}},
      {"ALTER TABLE t DELETE WHERE x = 1", {"t"}},
      {"UPDATE LOW_PRIORITY foo SET a = 1", {"foo"}},
      {"UPDATE OR ABORT foo SET a = 1", {"foo"}},
      {"INSERT TOP (10) INTO foo SELECT * FROM bar", {"foo", "bar"}},
      {"TRUNCATE TABLE IF EXISTS t", {"t"}},
      {"INSERT OVERWRITE LOCAL DIRECTORY '/tmp/x' SELECT * FROM src", {"src"}},
      {"SELECT * FROM master..syslogins", {"master..syslogins"}},
      {"SELECT * FROM employees@remote e", {"employees@remote"}},
      {"SELECT * FROM #tmp t JOIN ##glob g ON t.id = g.id", {"#tmp", "##glob"}},
      {"SELECT * FROM a OUTER APPLY t2", {"a", "t2"}},
      {"SELECT * FROM a CROSS APPLY fn(a.x) f", {"a"}},
      {"SELECT key, value FROM src SORT BY key ASC, value DESC", {"src"}},
      {"FROM t1 SELECT a", {"t1"}},
      {"SELECT * FROM (FROM t2 SELECT b) x", {"t2"}},
      {"SELECT TRIM(FROM name) FROM t", {"t"}},
      {"FROM src INSERT INTO t2 SELECT *", {"src", "t2"}},
  });
}

// Targets named by an alias, clauses that follow a table without being its alias, and the
// forms of INSERT that name more than one table.
TEST(PreciseStatementForms, AliasesClausesAndMultiTableInserts) {
  expect_tables({
      // A target that is an alias the FROM gives a table; a target that is a table stays.
      {"UPDATE tt SET a = 1 FROM table1 AS tt WHERE tt.id = 2", {"table1"}},
      {"DELETE a1, a2 FROM t1 AS a1 INNER JOIN t2 AS a2 WHERE a1.id = a2.id", {"t1", "t2"}},
      {"DELETE FROM a1, a2 USING t1 AS a1 INNER JOIN t2 AS a2 WHERE a1.id = a2.id", {"t1", "t2"}},
      {"DELETE FROM tt FROM t AS tt JOIN p ON p.id = tt.id", {"t", "p"}},
      {"DELETE t1 FROM t1 LEFT JOIN t2 ON t1.id = t2.id WHERE t2.id IS NULL", {"t1", "t2"}},
      {"UPDATE a SET x = b.y FROM b WHERE a.id = b.id", {"a", "b"}},
      {"UPDATE items i, month m SET i.price = m.price WHERE i.id = m.id", {"items", "month"}},
      {"DELETE FROM t USING s WHERE t.id = s.id", {"t", "s"}},
      // An alias given inside a subquery names no target.
      {"DELETE FROM t WHERE id IN (SELECT id FROM other t)", {"t", "other"}},
      // A path through an alias in scope is a column's rows; a dotted name elsewhere is a table.
      {"SELECT * FROM customers c, c.orders o", {"customers"}},
      {"SELECT * FROM s.customers c JOIN c.orders o ON TRUE", {"s.customers"}},
      {"SELECT * FROM customers c, s.orders o", {"customers", "s.orders"}},
      {"SELECT * FROM a x WHERE EXISTS (SELECT 1 FROM x.items i)", {"a"}},
      {"SELECT * FROM (SELECT * FROM t s) q JOIN s.orders o ON TRUE", {"t", "s.orders"}},
      // OUTPUT lists columns, not tables; its INTO writes one.
      {"DELETE FROM t OUTPUT DELETED.id, p.name INTO log FROM t JOIN p ON p.id = t.id",
       {"t", "log", "p"}},
      {"INSERT INTO t (a) OUTPUT inserted.* INTO x SELECT a FROM s", {"t", "x", "s"}},
      {"UPDATE t SET a = 1 OUTPUT inserted.a, deleted.a INTO log (n, o) WHERE id = 1",
       {"t", "log"}},
      {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE OUTPUT $action, inserted.* "
       "INTO log;",
       {"t", "s", "log"}},
      {"DELETE FROM t OUTPUT deleted.* INTO @log WHERE x = 1", {"t"}},
      {"SELECT * FROM t output JOIN u ON u.id = output.id", {"t", "u"}},
      // Oracle's multi-table inserts and INSERT ... TABLE.
      {"INSERT ALL INTO t1 VALUES (1) INTO t2 (a) VALUES (2) SELECT * FROM src",
       {"t1", "t2", "src"}},
      {"INSERT FIRST WHEN a > 1 THEN INTO t1 VALUES (a) ELSE INTO t2 VALUES (a) SELECT a FROM src",
       {"t1", "t2", "src"}},
      {"INSERT OVERWRITE ALL INTO t1 INTO t2 SELECT * FROM src", {"t1", "t2", "src"}},
      {"INSERT INTO students TABLE visiting", {"students", "visiting"}},
      {"INSERT INTO t (a, b) TABLE s", {"t", "s"}},
      // Index hints, ARRAY JOIN, STREAM, pipe syntax and query hints after FROM or JOIN.
      {"SELECT * FROM t1 FORCE INDEX FOR JOIN (i2)", {"t1"}},
      {"SELECT * FROM t1 USE INDEX FOR ORDER BY (i2) JOIN t2 ON t1.a = t2.a", {"t1", "t2"}},
      {"SELECT * FROM t1 IGNORE KEY FOR GROUP BY (i2), t3 USE INDEX (i3)", {"t1", "t3"}},
      {"SELECT * FROM t1 AS a USE INDEX () FORCE INDEX (i1) JOIN t2 ON a.x = t2.x", {"t1", "t2"}},
      {"SELECT * FROM t ARRAY JOIN arr", {"t"}},
      {"SELECT * FROM t LEFT ARRAY JOIN arr AS a, arr2 AS b WHERE a > 1", {"t"}},
      {"SELECT * FROM t ARRAY JOIN arr JOIN u ON u.id = t.id", {"t", "u"}},
      {"SELECT * FROM STREAM live.events", {"live.events"}},
      {"SELECT * FROM STREAM events e", {"events"}},
      {"CREATE OR REFRESH STREAMING TABLE s AS SELECT * FROM STREAM raw", {"s", "raw"}},
      // A table named stream with an alias reads the same as STREAM events: kept a table.
      {"SELECT * FROM stream s", {"stream"}},
      {"SELECT * FROM stream JOIN x ON stream.id = x.id", {"stream", "x"}},
      {"SELECT * FROM (FROM t1 |> SELECT a)", {"t1"}},
      {"FROM t1 |> WHERE x |> JOIN t2 USING (id) |> AGGREGATE COUNT(*) GROUP BY y", {"t1", "t2"}},
      {"SELECT a FROM t OPTION (MERGE JOIN, HASH UNION)", {"t"}},
      {"SELECT a FROM t OPTION (RECOMPILE)", {"t"}},
  });
}

}  // namespace
}  // namespace marbleton::insights
