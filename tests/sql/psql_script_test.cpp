#include "sql/psql_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sql/lexer.h"

namespace marbleton::sql {
namespace {

using namespace std::string_literals;

// The statements the server runs, each as its tokens joined by single spaces.
std::vector<std::string> server_statements(const PsqlScript& script) {
  const std::vector<Token> tokens = lex(script.text, Quoting::postgres);
  std::vector<std::string> out;
  for (const TokenRange& range : split_statements(tokens)) {
    std::string statement;
    for (std::size_t i = range.begin; i < range.end; ++i) {
      if (tokens[i].kind == TokenKind::comment) {
        continue;
      }
      if (!statement.empty()) {
        statement += ' ';
      }
      statement += tokens[i].text;
    }
    out.push_back(statement);
  }
  return out;
}

// psql sends a statement at a ';' outside parentheses and routine bodies, at \g and its kin,
// and runs both sides of "\;"; a meta-command takes its line out of the SQL, wherever it stands;
// standard_conforming_strings set in the file moves where later literals end; a NUL byte loses
// the rest of its line.
TEST(PsqlScript, CutsStatementsWherePsqlAndTheServerDo) {
  struct Case {
    std::string sql;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"SELECT 1 \\g\nCREATE INDEX idx ON users (email);\n",
       {"SELECT 1", "CREATE INDEX idx ON users ( email )"}},
      {"SELECT 1 \\gx\nDELETE FROM users;\n", {"SELECT 1", "DELETE FROM users"}},
      {"SELECT 1 \\;DELETE FROM users;\n", {"SELECT 1", "DELETE FROM users"}},
      {"CREATE \\echo building\nINDEX idx ON users (email);\n",
       {"CREATE INDEX idx ON users ( email )"}},
      {"\\echo /*\nCREATE INDEX idx ON users (email);\nDELETE FROM users;\n\\echo */\n",
       {"CREATE INDEX idx ON users ( email )", "DELETE FROM users"}},
      {"DEL\\echo x \\\\ETE FROM users;\n", {"DELETE FROM users"}},
      {"\\echo a \\\\ DELETE FROM users;\n", {"DELETE FROM users"}},
      {"SELECT 4 \\r SELECT 5;\nDELETE FROM users;\n", {"SELECT 4", "DELETE FROM users"}},
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN "
       "true THEN 2 END; END;\nDELETE FROM users;\n",
       {"CREATE FUNCTION f ( ) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1 SELECT CASE WHEN "
        "true THEN 2 END END",
        "DELETE FROM users"}},
      {"CREATE OR REPLACE PROCEDURE p() BEGIN ATOMIC DELETE FROM t; END;\nSELECT 1;\n",
       {"CREATE OR REPLACE PROCEDURE p ( ) BEGIN ATOMIC DELETE FROM t END", "SELECT 1"}},
      {"BEGIN; DELETE FROM users; END;\n", {"BEGIN", "DELETE FROM users", "END"}},
      {"SELECT (1; SELECT 6);\nSELECT 7;\n", {"SELECT ( 1 SELECT 6 )", "SELECT 7"}},
      {"SELECT 'a\\'; DELETE FROM users; --';\n", {"SELECT 'a\\'", "DELETE FROM users"}},
      {"SET standard_conforming_strings = off;\nSELECT 'a\\'; DELETE FROM users; --';\n",
       {"SET standard_conforming_strings = off", "SELECT 'a''; DELETE FROM users; --'"}},
      {"SET standard_conforming_strings = off;\nSELECT N'a\\'; DELETE FROM users; --';\n",
       {"SET standard_conforming_strings = off", "SELECT N'a''; DELETE FROM users; --'"}},
      {"SET standard_conforming_strings TO 'off';\nRESET standard_conforming_strings;\n"
       "SELECT 'a\\'; DELETE FROM users; --';\n",
       {"SET standard_conforming_strings TO 'off'", "RESET standard_conforming_strings",
        "SELECT 'a\\'", "DELETE FROM users"}},
      {"SELECT $\xC3\xA9$'$\xC3\xA9$;\nDELETE FROM users;\nSELECT $\xC3\xA9$'$\xC3\xA9$;\n",
       {"SELECT $\xC3\xA9$'$\xC3\xA9$", "DELETE FROM users", "SELECT $\xC3\xA9$'$\xC3\xA9$"}},
      {"SELECT 'C:\\'AS dir;\nDELETE FROM users;\nSELECT ''AS z;\n",
       {"SELECT 'C:\\' AS dir", "DELETE FROM users", "SELECT '' AS z"}},
      {"SELECT 1;\0 DELETE FROM users;\nSELECT 2;\n"s, {"SELECT 1", "SELECT 2"}},
      {"\\restrict abc\nSELECT 1;\n\\unrestrict abc\n", {"SELECT 1"}},
      {"\\if :flag\nDELETE FROM users;\n\\else\nSELECT 1;\n\\endif\n",
       {"DELETE FROM users", "SELECT 1"}},
      {"-- a comment\rDELETE FROM users;\n", {"DELETE FROM users"}},
      {"\xEF\xBB\xBF"
       "DELETE FROM users;\n",
       {"DELETE FROM users"}},
      // COPY FROM STDIN: the lines up to "\." are data, whatever quotes they hold.
      {"COPY notes (body) FROM STDIN;\nit's\nDELETE FROM users;\n\\.\nCREATE INDEX i ON t (a);\n"
       "SELECT 'x';\n",
       {"COPY notes ( body ) FROM STDIN", "CREATE INDEX i ON t ( a )", "SELECT 'x'"}},
      {"\\copy notes from stdin\nit's\n\\.\nDELETE FROM users;\n", {"DELETE FROM users"}},
      {"COPY notes FROM STDIN;\nit's\n", {"COPY notes FROM STDIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const PsqlScript script = read_psql_script(c.sql);
    EXPECT_EQ(script.text.size(), c.sql.size());
    EXPECT_EQ(server_statements(script), c.statements);
  }
}

TEST(PsqlScript, ReadsMetaCommandArgumentsAsPsqlDoes) {
  struct Case {
    std::string sql;
    std::string name;
    std::string argument;
    bool backquote;
    bool pipe;
  };
  const Case cases[] = {
      {"\\ir docs/notes.txt\n", "ir", "docs/notes.txt", false, false},
      {"\\i 'a b.sql' \\\\ SELECT 1;", "i", "'a b.sql'", false, false},
      {"\\echo 'it\\'s \\\\ here' x\n", "echo", "'it\\'s \\\\ here' x", false, false},
      {"\\echo \"a \\ b\" c\n", "echo", "\"a \\ b\" c", false, false},
      {"\\set when `date`\n", "set", "when `date`", true, false},
      {"\\g |cat\n", "g", "|cat", false, true},
      {"\\o | wc -l \\\\ x\n", "o", "| wc -l \\\\ x", false, true},
      {"\\! rm x \\\\ y\n", "!", "rm x \\\\ y", false, false},
      {"\\copy t FROM PROGRAM 'cat \\x'\n", "copy", "t FROM PROGRAM 'cat \\x'", false, false},
      {"\\echo x\rCREATE INDEX i ON t (a);\n", "echo", "x\rCREATE INDEX i ON t (a);", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const PsqlScript script = read_psql_script(c.sql);
    ASSERT_FALSE(script.commands.empty());
    const MetaCommand& command = script.commands.front();
    EXPECT_EQ(command.name, c.name);
    EXPECT_EQ(command.argument, c.argument);
    EXPECT_EQ(command.backquote, c.backquote);
    EXPECT_EQ(command.pipe, c.pipe);
    EXPECT_EQ(command.offset, 0U);
  }
}

// A template block counts only where the server would see it; the readings disagree on where a
// statement ends exactly where one of them reads a literal or comment the other does not.
TEST(PsqlScript, TellsTemplatesAndDisagreements) {
  struct Case {
    std::string sql;
    std::optional<std::size_t> template_block;
    std::optional<std::size_t> disagreement;
  };
  const Case cases[] = {
      {"select * from {{ ref('m') }}", 14, std::nullopt},
      {"select '{{ x }}' as y;", std::nullopt, std::nullopt},
      {"SELECT $\xC3\xA9$ {# $\xC3\xA9$;\nDELETE FROM users;\nSELECT $\xC3\xA9$ #} $\xC3\xA9$;\n",
       std::nullopt, 19},
      {"SELECT $\xC3\xA9$'$\xC3\xA9$;\nDELETE FROM users;\n", std::nullopt, 16},
      {"SELECT 'C:\\'AS dir;\nDELETE FROM users;\nSELECT ''AS z;\n", std::nullopt, 18},
      {"\\echo /*\nDELETE FROM users;\n\\echo */\n", std::nullopt, 26},
      {"SELECT 1 \\g\nSELECT 2;\nSELECT 1 \\; SELECT 3;\n", std::nullopt, std::nullopt},
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END;\n", std::nullopt,
       std::nullopt},
      {"SELECT 1 AS a \\echo x \\\\ , 2 AS b;\nSELECT 2;\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const PsqlScript script = read_psql_script(c.sql);
    EXPECT_EQ(script.template_block, c.template_block);
    EXPECT_EQ(first_boundary_disagreement(script), c.disagreement);
  }
}

TEST(PsqlScript, FindsNulBytesAndVariables) {
  const PsqlScript nul = read_psql_script("SELECT 1;\nSELECT\0 2;\n"s);
  EXPECT_EQ(nul.nul, std::optional<std::size_t>{16});
  EXPECT_EQ(read_psql_script("SELECT 1;").nul, std::nullopt);

  const PsqlScript variables =
      read_psql_script("SELECT :id, :'name', :\"col\", a::text, $$:x$$, ':y' FROM t;");
  EXPECT_EQ(variables.variables, (std::vector<std::size_t>{7, 12, 21}));
}

}  // namespace
}  // namespace marbleton::sql
