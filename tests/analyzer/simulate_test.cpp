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
      {"select 1; ;", 100, "select 1;\nLIMIT 100;"},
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
      // Only the query's own LIMIT bounds it, not a subquery's or one in a string.
      {"select * from (select * from t limit 3) x", "select * from (select * from t limit 3) x;",
       "select * from (select * from t limit 3) x\nLIMIT 100;"},
      {"select * from t where s = ' limit 5'", "select * from t where s = ' limit 5';",
       "select * from t where s = ' limit 5'\nLIMIT 100;"},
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

}  // namespace
}  // namespace marbleton::analyzer
