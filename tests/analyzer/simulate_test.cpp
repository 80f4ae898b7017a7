#include "analyzer/simulate.h"

#include <gtest/gtest.h>

namespace marbleton::analyzer {
namespace {

std::string wrapped(const std::string& inner, const std::string& limit = "100") {
  return "SELECT *\nFROM (\n" + inner + "\n) AS marbleton_preview\nLIMIT " + limit + ";";
}

TEST(BuildPreviewSql, Cases) {
  struct Case {
    std::string sql;
    std::size_t limit;
    std::string preview;
  };
  const Case cases[] = {
      // Appended to plain SELECT and WITH queries, after their own semicolons are dropped.
      {"SELECT * FROM t;", 100, "SELECT * FROM t\nLIMIT 100;"},
      {"  select a from t ;;;  \n\t", 7, "select a from t\nLIMIT 7;"},
      {"WITH a AS (SELECT 1)\nSELECT * FROM a;", 100,
       "WITH a AS (SELECT 1)\nSELECT * FROM a\nLIMIT 100;"},
      // A closing semicolon that only comments or white space follow goes too: left there, the
      // query would end before the LIMIT, run unbounded, and the LIMIT fail on its own.
      {"select 1; ;", 100, "select 1\nLIMIT 100;"},
      {"SELECT * FROM t;\n-- trailing note\n", 100,
       "SELECT * FROM t\n-- trailing note\nLIMIT 100;"},
      {"SELECT * FROM t; -- note", 100, "SELECT * FROM t -- note\nLIMIT 100;"},
      {"SELECT * FROM t;\n/* x */ -- y\r\n", 100, "SELECT * FROM t\n/* x */ -- y\nLIMIT 100;"},
      {"VALUES (1); -- v", 100, wrapped("VALUES (1) -- v")},
      {"; SELECT * FROM t", 100, "SELECT * FROM t\nLIMIT 100;"},
      {";;\n-- c\n;VALUES (1)", 100, wrapped("-- c\nVALUES (1)")},
      // With a limit of its own, the closing semicolon goes on a line after a line comment.
      {"SELECT * FROM t LIMIT 5; -- note", 100, "SELECT * FROM t LIMIT 5 -- note\n;"},
      {"SELECT * FROM t LIMIT 5; /* note */", 100, "SELECT * FROM t LIMIT 5 /* note */;"},
      // An existing limit keeps the query as it is, with exactly one semicolon.
      {"SELECT * FROM t LIMIT 5;;;", 100, "SELECT * FROM t LIMIT 5;"},
      {"select * from t limit ?", 100, "select * from t limit ?;"},
      {"select * from t limit $1", 100, "select * from t limit $1;"},
      {"select * from t limit :n", 100, "select * from t limit :n;"},
      {"select * from t LIMIT ALL", 100, "select * from t LIMIT ALL;"},
      {"select * from (select * from t limit 3) x", 100,
       "select * from (select * from t limit 3) x;"},
      {"select * from (select * from t limit 3)) x", 100,
       "select * from (select * from t limit 3)) x;"},
      {"select * from t limit 2,3", 100, "select * from t limit 2,3;"},
      // Values that do not count: an expression, a name, nothing after LIMIT.
      {"select * from t limit (5)", 100, "select * from t limit (5)\nLIMIT 100;"},
      {"select * from t limit n", 100, "select * from t limit n\nLIMIT 100;"},
      {"select * from t limit ,", 100, "select * from t limit ,\nLIMIT 100;"},
      {"select * from t limit", 100, "select * from t limit\nLIMIT 100;"},
      {"select * from t limit ?x", 100, "select * from t limit ?x\nLIMIT 100;"},
      // Only the comment-free probe decides; the output keeps the comments.
      {"select * from t -- limit 5", 100, "select * from t -- limit 5\nLIMIT 100;"},
      {"select * from t /* limit 5 */", 100, "select * from t /* limit 5 */\nLIMIT 100;"},
      {"-- note\nSELECT 1", 100, wrapped("-- note\nSELECT 1")},
      {"/* c */ SELECT 1", 100, wrapped("/* c */ SELECT 1")},
      {"/* c */SELECT 1", 100, "/* c */SELECT 1\nLIMIT 100;"},
      {"select 1 /* unterminated limit 5", 100, "select 1 /* unterminated limit 5\nLIMIT 100;"},
      // Anything that does not start as "select " or "with " is wrapped.
      {"SELECT\n*\nFROM t", 100, wrapped("SELECT\n*\nFROM t")},
      {"VALUES (1), (2);", 100, wrapped("VALUES (1), (2)")},
      {"TABLE t", 100, wrapped("TABLE t")},
      {"(SELECT 1)", 25, wrapped("(SELECT 1)", "25")},
      {"with", 100, wrapped("with")},
      {"", 100, wrapped("")},
      {" ;; ", 100, wrapped("")},
      {"\xC2\xA0select 1\xC2\xA0;", 100, "select 1\nLIMIT 100;"},
      {"select 1", 18446744073709551615u, "select 1\nLIMIT 18446744073709551615;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(build_preview_sql(c.sql, c.limit), c.preview);
  }
}

// Where the token-based decisions differ from the text ones, and where they agree.
TEST(BuildPreviewSqlPrecise, AgainstTheTextAnalysis) {
  struct Case {
    std::string sql;
    std::string text;
    std::string precise;
  };
  const Case cases[] = {
      // Only the query's own LIMIT bounds it, not a subquery's; in neither analysis one in a
      // string or quoted identifier.
      {"select * from (select * from t limit 3) x", "select * from (select * from t limit 3) x;",
       "select * from (select * from t limit 3) x\nLIMIT 100;"},
      {"select * from t where s = ' limit 5'", "select * from t where s = ' limit 5'\nLIMIT 100;",
       "select * from t where s = ' limit 5'\nLIMIT 100;"},
      {"select \"limit 5\" from t", "select \"limit 5\" from t\nLIMIT 100;",
       "select \"limit 5\" from t\nLIMIT 100;"},
      {"select $$ limit 1 $$ from t", "select $$ limit 1 $$ from t\nLIMIT 100;",
       "select $$ limit 1 $$ from t\nLIMIT 100;"},
      {"select '--' as a from t limit 5", "select '--' as a from t limit 5;",
       "select '--' as a from t limit 5;"},
      {"select 1 /* a /* nested */ limit 5 */", "select 1 /* a /* nested */ limit 5 */\nLIMIT 100;",
       "select 1 /* a /* nested */ limit 5 */\nLIMIT 100;"},
      // A SELECT after comments, a line break or a dbt config block is still a plain query.
      {"-- note\nSELECT 1", wrapped("-- note\nSELECT 1"), "-- note\nSELECT 1\nLIMIT 100;"},
      {"SELECT\n*\nFROM t", wrapped("SELECT\n*\nFROM t"), "SELECT\n*\nFROM t\nLIMIT 100;"},
      {"{{ config(materialized='view') }}\nselect * from t",
       wrapped("{{ config(materialized='view') }}\nselect * from t"),
       "{{ config(materialized='view') }}\nselect * from t\nLIMIT 100;"},
      {"select * from t -- limit 5", "select * from t -- limit 5\nLIMIT 100;",
       "select * from t -- limit 5\nLIMIT 100;"},
      {"SELECT * FROM t LIMIT 5;;;", "SELECT * FROM t LIMIT 5;", "SELECT * FROM t LIMIT 5;"},
      {"select * from t limit $1", "select * from t limit $1;", "select * from t limit $1;"},
      {"select * from t limit n", "select * from t limit n\nLIMIT 100;",
       "select * from t limit n\nLIMIT 100;"},
      {"VALUES (1), (2);", wrapped("VALUES (1), (2)"), wrapped("VALUES (1), (2)")},
      {"", wrapped(""), wrapped("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(build_preview_sql(c.sql, 100), c.text);
    EXPECT_EQ(build_preview_sql_precise(c.sql, 100), c.precise);
  }
}

// What a preview may not be made of, in either analysis: the check comes before the preview.
TEST(CheckPreviewable, RefusesWhatIsNotOneReadOnlyQuery) {
  struct Case {
    std::string sql;
    std::string error;  // empty: previewable
  };
  const Case cases[] = {
      // One query that only reads, however it is written.
      {"SELECT * FROM t LIMIT 5;;", ""},
      {"select 1; ;", ""},
      {"select 1; -- the end", ""},
      {"", ""},
      {"with a as (select 1) select * from a", ""},
      {"select * from t for update", ""},
      {"select * from t for no key update skip locked", ""},
      {"select replace(name, 'a', 'b'), t.update, \"delete\" from t", ""},
      {"select 'insert into x; drop table y' as s -- delete\nfrom t /* truncate */", ""},
      {"{{ config(materialized='table') }}\nselect * from {{ ref('orders') }}", ""},
      {"select 1 -- open line comment at the end", ""},
      {"explain select * from t", ""},
      {"updated_at", ""},
      // More than one statement: a LIMIT bounds only one of them.
      {"SELECT * FROM t LIMIT 5; DROP TABLE x",
       "cannot preview SQL that holds 2 statements; a preview is one query (the second starts at "
       "line 1, column 26)"},
      {"select 1;\nselect 2;\nselect 3",
       "cannot preview SQL that holds 3 statements; a preview is one query (the second starts at "
       "line 2, column 1)"},
      // The server ends the literal at its second quote and the query at the ';': the LIMIT
      // after the comment would bound nothing it runs.
      {"SELECT * FROM t WHERE x <> 'C:\\'AND 1 = 1; -- '",
       "cannot preview SQL that PostgreSQL and psql end at another place than other readings do "
       "(at line 1, column 42); write literals and comments that every reading ends alike"},
      {std::string("select 1 -- a\0b\n", 16),
       "cannot preview SQL that holds a NUL byte (at line 1, column 14)"},
      // psql runs a meta-command of the pasted preview: \g would send the query before the LIMIT.
      {"select * from t \\gx\n",
       "cannot preview SQL that holds a psql meta-command (\\gx at line 1, column 17); a preview "
       "is one query that psql sends as it is"},
      {"select 1\n\\! rm -rf x\n",
       "cannot preview SQL that holds a psql meta-command (\\! at line 2, column 1); a preview "
       "is one query that psql sends as it is"},
      // Data or schema changes, at the top or in a CTE.
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
       "cannot preview SQL that changes data or schema: DELETE at line 1, column 12"},
      {"with d as materialized (update t set a = 1 returning *) select * from d",
       "cannot preview SQL that changes data or schema: UPDATE at line 1, column 25"},
      {"with i as (insert into t values (1) returning id) select * from i",
       "cannot preview SQL that changes data or schema: INSERT at line 1, column 12"},
      {"delete from t where id in (select id from t limit 5)",
       "cannot preview SQL that changes data or schema: DELETE at line 1, column 1"},
      {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE",
       "cannot preview SQL that changes data or schema: MERGE at line 1, column 1"},
      {"truncate t",
       "cannot preview SQL that changes data or schema: TRUNCATE at line 1, column 1"},
      {"/* c */ Drop Table t",
       "cannot preview SQL that changes data or schema: DROP at line 1, column 9"},
      {"create table x as select * from t limit 5",
       "cannot preview SQL that changes data or schema: CREATE at line 1, column 1"},
      {"select * into new_table from t limit 5",
       "cannot preview SQL that changes data or schema: INTO at line 1, column 10"},
      {"explain analyze delete from t",
       "cannot preview SQL that changes data or schema: DELETE at line 1, column 17"},
      {"grant select on t to public",
       "cannot preview SQL that changes data or schema: GRANT at line 1, column 1"},
      // Commands that are no query.
      {"DO $$ BEGIN DELETE FROM t; END $$ LIMIT 1",
       "cannot preview a DO command (at line 1, column 1); a preview is one read-only query"},
      {"call purge(5)",
       "cannot preview a CALL command (at line 1, column 1); a preview is one "
       "read-only query"},
      {"(vacuum t)",
       "cannot preview a VACUUM command (at line 1, column 2); a preview is one "
       "read-only query"},
      {"copy t to '/tmp/x'",
       "cannot preview a COPY command (at line 1, column 1); a preview is "
       "one read-only query"},
      {"replace into t values (1)",
       "cannot preview a REPLACE command (at line 1, column 1); a "
       "preview is one read-only query"},
      // SQL that ends inside something open would take the LIMIT and semicolon into it.
      {"SELECT * FROM t /* note",
       "cannot preview SQL that ends inside an unterminated comment (opened at line 1, column "
       "17)"},
      {"select 1 /* a /* b */",
       "cannot preview SQL that ends inside an unterminated comment "
       "(opened at line 1, column 10)"},
      {"select 'abc;",
       "cannot preview SQL that ends inside an unterminated string (opened at "
       "line 1, column 8)"},
      {"select 'it''",
       "cannot preview SQL that ends inside an unterminated string (opened at "
       "line 1, column 8)"},
      {"select E'a\\'",
       "cannot preview SQL that ends inside an unterminated string (opened at "
       "line 1, column 8)"},
      {"select $q$ x $$",
       "cannot preview SQL that ends inside an unterminated string (opened at "
       "line 1, column 8)"},
      {"select \"a",
       "cannot preview SQL that ends inside an unterminated quoted identifier "
       "(opened at line 1, column 8)"},
      {"select {{ ref('x')",
       "cannot preview SQL that ends inside an unterminated template block "
       "(opened at line 1, column 8)"},
      {"select 'a'; drop table x; --'",
       "cannot preview SQL that holds 2 statements; a preview is one query (the second starts at "
       "line 1, column 13)"},
      // One statement to the common reading, several to PostgreSQL and psql.
      {"SELECT $\xC3\xA9$'$\xC3\xA9$;\nDELETE FROM users;\nSELECT $\xC3\xA9$'$\xC3\xA9$",
       "cannot preview SQL that holds 3 statements as PostgreSQL and psql read it; a preview is "
       "one query (the second starts at line 2, column 1)"},
      {"SELECT $\xC3\xA9$ {# $\xC3\xA9$;\nDELETE FROM users;\nSELECT $\xC3\xA9$ #} $\xC3\xA9$",
       "cannot preview SQL that holds 3 statements as PostgreSQL and psql read it; a preview is "
       "one query (the second starts at line 2, column 1)"},
      {"\\echo /*\nDELETE FROM users;\n\\echo */\nSELECT 1",
       "cannot preview SQL that holds 2 statements as PostgreSQL and psql read it; a preview is "
       "one query (the second starts at line 4, column 1)"},
      {"SELECT 1 \\g\nSELECT 2",
       "cannot preview SQL that holds 2 statements as PostgreSQL and psql read it; a preview is "
       "one query (the second starts at line 2, column 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const Result<void> checked = check_previewable(c.sql);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace marbleton::analyzer
