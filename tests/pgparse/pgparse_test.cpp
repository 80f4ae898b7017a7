#include "pgparse/pgparse.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace marbleton::pgparse {
namespace {

struct Expected {
  BodyKind kind;
  std::string_view text;
  std::size_t line;
};

TEST(PgParse, PlpgsqlBodiesGiveTheStatementsTheyRunInTextOrder) {
  struct Case {
    std::string_view body;
    std::vector<Expected> statements;
  };
  const std::vector<Case> cases = {
      {" BEGIN CREATE INDEX idx ON users (email); DELETE FROM users; END ",
       {{BodyKind::statement, "CREATE INDEX idx ON users (email)", 1},
        {BodyKind::statement, "DELETE FROM users", 1}}},
      // Branches, loops and exception handlers run statements too.
      {"\nDECLARE n int; r record;\nBEGIN\n  IF n > 0 THEN\n    DROP TABLE a;\n  ELSE\n    DROP "
       "TABLE b;\n"
       "  END IF;\n  FOR r IN SELECT * FROM c LOOP\n    TRUNCATE d;\n  END LOOP;\n"
       "EXCEPTION WHEN others THEN\n  DELETE FROM e;\nEND",
       {{BodyKind::statement, "DROP TABLE a", 5},
        {BodyKind::statement, "DROP TABLE b", 7},
        {BodyKind::statement, "SELECT * FROM c", 9},
        {BodyKind::statement, "TRUNCATE d", 10},
        {BodyKind::statement, "DELETE FROM e", 13}}},
      // PERFORM runs its query as a SELECT.
      {"BEGIN PERFORM f(1); END", {{BodyKind::statement, "SELECT f(1)", 1}}},
      // EXECUTE runs a string; the parser gives the expression that builds it.
      {"BEGIN\n EXECUTE 'DROP TABLE ' || quote_ident(t);\n EXECUTE format('TRUNCATE %I', t) "
       "USING 1;\nEND",
       {{BodyKind::dynamic, "'DROP TABLE ' || quote_ident(t)", 2},
        {BodyKind::dynamic, "format('TRUNCATE %I', t)", 3}}},
      {"DECLARE r record; BEGIN FOR r IN EXECUTE 'SELECT 1' LOOP NULL; END LOOP; END",
       {{BodyKind::dynamic, "'SELECT 1'", 1}}},
      // A body holding what closes the quote the parser is given reads back as itself.
      {"BEGIN RAISE NOTICE '$b0$'; END; -- $b1", {}},
      {"BEGIN NULL; END", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto statements = plpgsql_statements(c.body);
    ASSERT_TRUE(statements) << statements.error().message;
    ASSERT_EQ(statements->size(), c.statements.size());
    for (std::size_t i = 0; i < c.statements.size(); ++i) {
      EXPECT_EQ((*statements)[i].kind, c.statements[i].kind) << i;
      EXPECT_EQ((*statements)[i].text, c.statements[i].text) << i;
      EXPECT_EQ((*statements)[i].line, c.statements[i].line) << i;
    }
  }
}

TEST(PgParse, RoutinesAreReadWithTheirSignature) {
  struct Case {
    std::string_view statement;
    std::vector<Expected> statements;
  };
  // What a DO block may not hold (RETURN QUERY, RETURN with a value, NEW) a function may.
  const std::vector<Case> cases = {
      {"CREATE FUNCTION f(a int) RETURNS SETOF users LANGUAGE plpgsql AS $$\nBEGIN\n"
       "  RETURN QUERY EXECUTE 'SELECT * FROM users';\n  DELETE FROM users WHERE id = a;\nEND $$",
       {{BodyKind::dynamic, "'SELECT * FROM users'", 3},
        {BodyKind::statement, "DELETE FROM users WHERE id = a", 4}}},
      {"CREATE OR REPLACE FUNCTION t() RETURNS trigger AS 'BEGIN UPDATE y SET a = NEW.a; "
       "RETURN NEW; END' LANGUAGE plpgsql",
       {{BodyKind::statement, "UPDATE y SET a = NEW.a", 1}}},
      {"CREATE PROCEDURE p() LANGUAGE plpgsql AS $$ BEGIN COMMIT; TRUNCATE z; END $$",
       {{BodyKind::statement, "TRUNCATE z", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto statements = plpgsql_routine_statements(c.statement);
    ASSERT_TRUE(statements) << statements.error().message;
    ASSERT_EQ(statements->size(), c.statements.size());
    for (std::size_t i = 0; i < c.statements.size(); ++i) {
      EXPECT_EQ((*statements)[i].kind, c.statements[i].kind) << i;
      EXPECT_EQ((*statements)[i].text, c.statements[i].text) << i;
      EXPECT_EQ((*statements)[i].line, c.statements[i].line) << i;
    }
  }
  // Forms the library's PL/pgSQL reader would abort on are refused before it sees them.
  for (const std::string_view refused : {
           "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql",
           "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END",
           "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'",
           "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS 'BEGIN RETURN 1; END'; SELECT 1",
           "DO $$ BEGIN NULL; END $$",
       }) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(plpgsql_routine_statements(refused));
  }
}

TEST(PgParse, RefusesWhatItCannotReadAsErrorValues) {
  const std::string over_cap = "BEGIN " + std::string(kMaxStatementBytes, ' ') + "NULL; END";
  struct Case {
    std::string_view body;
    std::string_view message_start;
  };
  const std::vector<Case> cases = {
      {over_cap, "statement of 1048591 bytes is over the parser's limit of 1048576 bytes"},
      {std::string_view("BEGIN NULL;\0 END", 16), "statement holds a NUL byte"},
      {"BEGIN CREATE INDEX", "unexpected end of function definition"},
      {"BEGIN END END", "syntax error"},
      {"BEGIN", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    auto statements = plpgsql_statements(c.body);
    ASSERT_FALSE(statements);
    EXPECT_TRUE(statements.error().message.starts_with(c.message_start))
        << statements.error().message;
  }
  EXPECT_FALSE(parse_tree(over_cap));
  EXPECT_FALSE(parse_tree("SELECT FROM WHERE"));
  EXPECT_EQ(parse_tree("SELECT (").error().message, "syntax error at end of input at character 9");
}

// The parser recurses once per nesting level: these overflow an ordinary thread's stack.
TEST(PgParse, DeepInputUpToTheSizeCapIsParsedWithoutCrashing) {
  auto terms = [](std::size_t n) {
    std::string sql = "SELECT 1";
    sql.reserve(8 + 2 * n);
    for (std::size_t i = 1; i < n; ++i) {
      sql += "+1";
    }
    return sql;
  };
  const std::string hundred_thousand = terms(100'000);
  auto tree = parse_tree(hundred_thousand);
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_TRUE(tree->starts_with("{\"version\":150001,\"stmts\":[{\"stmt\":{\"SelectStmt\""));

  // A routine's signature nests as deep as its defaults: only the part that says what the body
  // is gets kept.
  auto routine =
      plpgsql_routine_statements("CREATE FUNCTION f(a int DEFAULT " + hundred_thousand.substr(7) +
                                 ") RETURNS void LANGUAGE plpgsql AS $$ BEGIN DROP "
                                 "TABLE x; END $$");
  ASSERT_TRUE(routine) << routine.error().message;
  ASSERT_EQ(routine->size(), 1u);
  EXPECT_EQ(routine->front().text, "DROP TABLE x");

  const std::string at_cap = terms((kMaxStatementBytes - 8) / 2);
  ASSERT_LE(at_cap.size(), kMaxStatementBytes);
  EXPECT_TRUE(parse_tree(at_cap));

  // Nested blocks and parentheses: the grammar's own depth limit answers with an error.
  std::string blocks;
  for (int i = 0; i < 20'000; ++i) {
    blocks += "BEGIN ";
  }
  for (int i = 0; i < 20'000; ++i) {
    blocks += "END; ";
  }
  EXPECT_FALSE(plpgsql_statements(blocks));
  EXPECT_FALSE(parse_tree("SELECT " + std::string(200'000, '(') + "1" + std::string(200'000, ')')));
}

}  // namespace
}  // namespace marbleton::pgparse
