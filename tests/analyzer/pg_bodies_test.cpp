// The statements inside DO blocks and routine bodies, as the migration rules and the precise
// rules judge them: a DO block's run where it stands, a routine's where the file calls it, and
// an uncalled routine's at LOW.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/pg_migration.h"
#include "analyzer/rules.h"
#include "pgparse/pgparse.h"

namespace marbleton::analyzer {
namespace {

// Each hit as "RULE line:column", in the detector's order.
std::vector<std::string> placed(std::string_view sql) {
  std::vector<std::string> out;
  for (const RuleHit& hit : detect_migration_hazards(sql)) {
    out.push_back(std::string(rule_info(hit.rule).rule_id) + " " +
                  std::to_string(hit.position.line) + ":" + std::to_string(hit.position.column));
  }
  return out;
}

struct Case {
  std::string_view sql;
  std::vector<std::string> placed;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(placed(c.sql), c.placed);
  }
}

// SET first, so that each row shows its own rules; the lock timeout has rows of its own.
TEST(PgBodies, DoBlockStatementsAreJudgedAsRunAtTheirLines) {
  check({
      {"DO $$ BEGIN CREATE INDEX idx ON users (email); DELETE FROM users; END $$;",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 1:13", "PG_MISSING_LOCK_TIMEOUT 1:13"}},
      {"SET lock_timeout = '5s';\nDO $body$\nBEGIN\n  ALTER TABLE users ADD COLUMN n int NOT "
       "NULL;\nEND\n$body$ LANGUAGE plpgsql;",
       {"PG_ADD_COLUMN_NOT_NULL_NO_DEFAULT 4:21"}},
      {"SET lock_timeout = '5s'; DO LANGUAGE plpgsql $$\nDECLARE n int;\nBEGIN\n  IF n > 0 "
       "THEN\n    DROP INDEX i;\n  END IF;\nEXCEPTION WHEN others THEN\n    TRUNCATE users;\nEND "
       "$$;",
       {"PG_DROP_INDEX_WITHOUT_CONCURRENTLY 5:5", "PG_DROP_TABLE 8:5"}},
      // A quoted body: doubled quotes are one character of the body, two of the file.
      {"SET lock_timeout = '5s'; DO 'BEGIN RAISE NOTICE ''x''; DROP TABLE users; END';",
       {"PG_DROP_TABLE 1:56"}},
      // What a body creates is new for what follows it, in the body and after it.
      {"DO $$ BEGIN CREATE TABLE t (a int); CREATE INDEX i ON t (a); END $$;\n"
       "CREATE INDEX j ON t (a);",
       {}},
      // A lock timeout the body sets holds for the statements after it.
      {"DO $$ BEGIN SET lock_timeout = '5s'; CREATE INDEX i ON users (a); END $$;",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 1:38"}},
      // DO blocks inside DO blocks.
      {"SET lock_timeout = '5s'; DO $a$ BEGIN DO $b$ BEGIN DROP TABLE users; END $b$; END $a$;",
       {"PG_DROP_TABLE 1:52"}},
      // After other statements, in lower case.
      {"SET lock_timeout = '5s'; select 1; do $$ begin truncate users; end $$",
       {"PG_DROP_TABLE 1:48"}},
      // Not PL/pgSQL: not read.
      {"DO LANGUAGE plperl $$ DROP TABLE users; $$;", {}},
      // A body PostgreSQL's parser refuses is read from its tokens.
      {"DO $$ BEGIN CREATE INDEX i ON t (a) $$;",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 1:13", "PG_MISSING_LOCK_TIMEOUT 1:13"}},
      {"DO $$ SELECT 'no DROP TABLE users here' $$;", {}},
  });
}

TEST(PgBodies, DynamicExecuteIsAFindingAndAConstantOneIsRead) {
  check({
      {"DO $$ BEGIN EXECUTE 'DROP TABLE ' || t; END $$;", {"PG_DYNAMIC_SQL 1:13"}},
      {"DO $$\nBEGIN\n  EXECUTE format('ALTER TABLE %I ADD c int', t);\nEND $$;",
       {"PG_DYNAMIC_SQL 3:3"}},
      {"DO $$ DECLARE r record; BEGIN FOR r IN EXECUTE q LOOP END LOOP; END $$;",
       {"PG_DYNAMIC_SQL 1:40"}},
      // A string constant is what runs: it is judged like any statement.
      {"SET lock_timeout = '5s'; DO $$ BEGIN EXECUTE 'DROP TABLE users'; END $$;",
       {"PG_DROP_TABLE 1:47"}},
      {"SET lock_timeout = '5s'; DO $$ BEGIN EXECUTE 'SELECT 1'; END $$;", {}},
      // In a routine the file never calls: at LOW.
      {"CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$ BEGIN EXECUTE q; END $$;",
       {"PG_UNCALLED_ROUTINE_HAZARD 1:63"}},
  });
}

TEST(PgBodies, RoutineBodiesAreJudgedWhereTheFileCallsThemAndOtherwiseAtLow) {
  constexpr std::string_view kF =
      "CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$ BEGIN CREATE INDEX i ON users "
      "(a); END $$;\n";
  check({
      {std::string(kF) + "SELECT f();",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 1:63", "PG_MISSING_LOCK_TIMEOUT 1:63"}},
      {std::string(kF) + "SELECT public.F();",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 1:63", "PG_MISSING_LOCK_TIMEOUT 1:63"}},
      {std::string(kF) + "DO $$ BEGIN PERFORM f(); END $$;",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 1:63", "PG_MISSING_LOCK_TIMEOUT 1:63"}},
      // Judged where it is called: a lock timeout set before the call holds.
      {std::string(kF) + "SET lock_timeout = '5s';\nSELECT f();\nSELECT f();",
       {"PG_INDEX_WITHOUT_CONCURRENTLY 1:63"}},
      // Not called, called before it is defined (that ran another body), or another schema's.
      {kF, {"PG_UNCALLED_ROUTINE_HAZARD 1:63"}},
      {"SELECT f();\n" + std::string(kF), {"PG_UNCALLED_ROUTINE_HAZARD 2:63"}},
      {"CREATE FUNCTION app.f() RETURNS void LANGUAGE plpgsql AS $$ BEGIN DROP TABLE users; END "
       "$$;\nSELECT other.f();",
       {"PG_UNCALLED_ROUTINE_HAZARD 1:67"}},
      {"CREATE OR REPLACE PROCEDURE p(n int)\nLANGUAGE plpgsql\nAS $$\nBEGIN\n  DROP TABLE "
       "users;\nEND\n$$;\nCALL p(1);",
       {"PG_DROP_TABLE 5:3", "PG_MISSING_LOCK_TIMEOUT 5:3"}},
      // SQL bodies: an AS string and BEGIN ATOMIC.
      {"SET lock_timeout = '5s';\nCREATE FUNCTION g() RETURNS void LANGUAGE sql AS 'TRUNCATE "
       "users';\nSELECT g();",
       {"PG_DROP_TABLE 2:51"}},
      {"CREATE PROCEDURE p() LANGUAGE sql\nBEGIN ATOMIC\n  DROP TABLE users;\nEND;",
       {"PG_UNCALLED_ROUTINE_HAZARD 3:3"}},
      // A routine calling a routine: both run.
      {"SET lock_timeout = '5s';\nCREATE FUNCTION a() RETURNS void LANGUAGE plpgsql AS $$ BEGIN "
       "DROP TABLE x; END $$;\nCREATE FUNCTION b() RETURNS void LANGUAGE plpgsql AS $$ BEGIN "
       "PERFORM a(); END $$;\nCALL b();",
       {"PG_DROP_TABLE 2:63"}},
      // Defining a routine that calls another runs neither.
      {"CREATE FUNCTION a() RETURNS void LANGUAGE plpgsql AS $$ BEGIN DROP TABLE x; END $$;\n"
       "CREATE FUNCTION b() RETURNS void LANGUAGE sql BEGIN ATOMIC SELECT a(); END;",
       {"PG_UNCALLED_ROUTINE_HAZARD 1:63"}},
      // A trigger runs its function on later changes to the table, not when it is created.
      {"CREATE FUNCTION t() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN DROP TABLE x; RETURN NEW; "
       "END $$;\nCREATE TRIGGER tr BEFORE UPDATE ON users FOR EACH ROW EXECUTE FUNCTION t();",
       {"PG_UNCALLED_ROUTINE_HAZARD 1:66", "PG_MISSING_LOCK_TIMEOUT 2:1"}},
      // A recursive routine is judged once.
      {"SET lock_timeout = '5s';\nCREATE FUNCTION r() RETURNS void LANGUAGE plpgsql AS $$ BEGIN "
       "DROP TABLE x; PERFORM r(); END $$;\nSELECT r();",
       {"PG_DROP_TABLE 2:63"}},
      // Other languages are not read.
      {"CREATE FUNCTION c() RETURNS void LANGUAGE c AS 'lib', 'c';\nSELECT c();", {}},
  });
}

// Each finding as "RULE line:column ...", every location of it.
std::vector<std::string> findings(std::string_view sql) {
  Context options;
  options.dialect = Dialect::postgres;
  options.analysis = Analysis::precise;
  std::vector<std::string> out;
  for (const report::Finding& finding : analyze_sql(sql, options).findings) {
    std::string line = finding.rule_id;
    const std::vector<report::Position> places =
        finding.locations.empty() ? std::vector<report::Position>{finding.position}
                                  : finding.locations;
    for (const report::Position& place : places) {
      line += " " + std::to_string(place.line) + ":" + std::to_string(place.column);
    }
    out.push_back(std::move(line));
  }
  return out;
}

TEST(PgBodies, ThePreciseRulesReachTheStatementsOfBodies) {
  struct Row {
    std::string_view sql;
    std::vector<std::string> findings;
  };
  const std::vector<Row> rows = {
      {"DO $$ BEGIN CREATE INDEX idx ON users (email); DELETE FROM users; END $$;",
       {"MISSING_WHERE 1:48", "UNBOUNDED_DELETE_UPDATE 1:48", "PG_INDEX_WITHOUT_CONCURRENTLY 1:13",
        "PG_MISSING_LOCK_TIMEOUT 1:13"}},
      // The same statements at top level give the same findings.
      {"CREATE INDEX idx ON users (email); DELETE FROM users;",
       {"MISSING_WHERE 1:36", "UNBOUNDED_DELETE_UPDATE 1:36", "PG_INDEX_WITHOUT_CONCURRENTLY 1:1",
        "PG_MISSING_LOCK_TIMEOUT 1:1"}},
      // Places of one finding stay in text order, whether in a body or not.
      {"UPDATE a SET x = 1;\nDO $$\nBEGIN\n  UPDATE b SET x = 1;\nEND $$;\nDELETE FROM c;",
       {"MISSING_WHERE 1:1 4:3 6:1", "UNBOUNDED_DELETE_UPDATE 1:1 4:3 6:1"}},
      // A routine's statements answer as run where it is called; not called, at LOW, one place
      // for every rule they break.
      {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DELETE FROM users';\nSELECT f();",
       {"MISSING_WHERE 1:51", "UNBOUNDED_DELETE_UPDATE 1:51"}},
      {"CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'DELETE FROM users';",
       {"PG_UNCALLED_ROUTINE_HAZARD 1:51"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sql);
    EXPECT_EQ(findings(row.sql), row.findings);
  }
}

// A body over the parser's limit is not tree-parsed: the caller warns, and the migration rules
// read it from its tokens. Deep bodies under the limit do not crash the parser.
TEST(PgBodies, BodiesOverTheSizeLimitAreReadFromTokensWithAWarning) {
  const std::string padding(pgparse::kMaxStatementBytes, ' ');
  const std::string large =
      "SET lock_timeout = '5s';\nDO $$ BEGIN" + padding + "CREATE INDEX i ON users (a); END $$;";
  EXPECT_EQ(placed(large), std::vector<std::string>{"PG_INDEX_WITHOUT_CONCURRENTLY 2:1048588"});
  EXPECT_EQ(body_warning_text("m.sql", large, Dialect::postgres),
            "m.sql:2:4: warning: body of 1048615 bytes is over the PostgreSQL parser's limit of "
            "1048576 bytes; the migration rules read its statements from its tokens\n");
  EXPECT_EQ(body_warning_text("m.sql", large, Dialect::generic), "");
  // Under the limit nothing is said, whatever the text's size.
  const std::string many = "SELECT 1;" + padding + "DO $$ BEGIN NULL; END $$;";
  EXPECT_EQ(body_warning_text("m.sql", many, Dialect::postgres), "");

  std::string deep = "SET lock_timeout = '5s'; DO $$ BEGIN PERFORM 1";
  for (int i = 0; i < 100'000; ++i) {
    deep += "+1";
  }
  deep += "; CREATE INDEX i ON users (a); END $$;";
  EXPECT_EQ(placed(deep), std::vector<std::string>{"PG_INDEX_WITHOUT_CONCURRENTLY 1:200049"});
  std::string nested = "SET lock_timeout = '5s'; DO $$ BEGIN ";
  for (int i = 0; i < 20'000; ++i) {
    nested += "IF x THEN ";
  }
  nested += "DROP TABLE users; EXECUTE q;";
  for (int i = 0; i < 20'000; ++i) {
    nested += " END IF;";
  }
  nested += " END $$;";
  EXPECT_EQ(placed(nested),
            (std::vector<std::string>{"PG_DROP_TABLE 1:200038", "PG_DYNAMIC_SQL 1:200056"}));
}

}  // namespace
}  // namespace marbleton::analyzer
