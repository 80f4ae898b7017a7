#include "sql/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marbleton::sql {
namespace {

struct Lexed {
  TokenKind kind;
  std::string text;
  bool operator==(const Lexed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Lexed& lexed) {
  return out << static_cast<int>(lexed.kind) << ":" << lexed.text;
}

std::vector<Lexed> kinds_and_texts(std::string_view sql, Quoting quoting = Quoting::common) {
  std::vector<Lexed> out;
  for (const Token& token : lex(sql, quoting)) {
    out.push_back({token.kind, std::string(token.text)});
  }
  return out;
}

constexpr TokenKind W = TokenKind::word;
constexpr TokenKind Q = TokenKind::quoted_identifier;
constexpr TokenKind S = TokenKind::string;
constexpr TokenKind N = TokenKind::number;
constexpr TokenKind O = TokenKind::op;
constexpr TokenKind P = TokenKind::punct;
constexpr TokenKind C = TokenKind::comment;
constexpr TokenKind T = TokenKind::template_block;

TEST(Lex, Kinds) {
  struct Case {
    std::string input;
    std::vector<Lexed> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"SELECT *, t.x FROM t;",
       {{W, "SELECT"},
        {O, "*"},
        {P, ","},
        {W, "t"},
        {P, "."},
        {W, "x"},
        {W, "FROM"},
        {W, "t"},
        {P, ";"}}},
      {"count(*)", {{W, "count"}, {P, "("}, {O, "*"}, {P, ")"}}},
      {"'it''s' 'a;b'", {{S, "'it''s'"}, {S, "'a;b'"}}},
      {"E'a\\'b' N'x' r'\\d'", {{S, "E'a\\'b'"}, {S, "N'x'"}, {S, "r'\\d'"}}},
      {"$$a;'b$$ $fn$ x $$ y $fn$ $1", {{S, "$$a;'b$$"}, {S, "$fn$ x $$ y $fn$"}, {W, "$1"}}},
      {"\"a \"\"b\"\"\" `p.d.t` [dbo].[x y]",
       {{Q, "\"a \"\"b\"\"\""}, {Q, "`p.d.t`"}, {Q, "[dbo]"}, {P, "."}, {Q, "[x y]"}}},
      {"arr[1] ARRAY[2]",
       {{W, "arr"}, {P, "["}, {N, "1"}, {P, "]"}, {W, "ARRAY"}, {P, "["}, {N, "2"}, {P, "]"}}},
      {"a -- select * ; x\nb", {{W, "a"}, {C, "-- select * ; x"}, {W, "b"}}},
      {"/* a /* b */ c */ d", {{C, "/* a /* b */ c */"}, {W, "d"}}},
      {"{{ ref('m') }} {% if x %}{# c #}",
       {{T, "{{ ref('m') }}"}, {T, "{% if x %}"}, {T, "{# c #}"}}},
      {"1 1.5 .5 1e-3 0x1F 1..2",
       {{N, "1"}, {N, "1.5"}, {N, ".5"}, {N, "1e-3"}, {N, "0x1F"}, {N, "1"}, {P, "."}, {N, ".2"}}},
      {"a<=b<>c::int||d->>'k'",
       {{W, "a"},
        {O, "<="},
        {W, "b"},
        {O, "<>"},
        {W, "c"},
        {O, "::"},
        {W, "int"},
        {O, "||"},
        {W, "d"},
        {O, "->>"},
        {S, "'k'"}}},
      {"x=-1", {{W, "x"}, {O, "="}, {O, "-"}, {N, "1"}}},
      // Unterminated constructs run to the end.
      {"'abc", {{S, "'abc"}}},
      {"\"abc", {{Q, "\"abc"}}},
      {"/* a /* b */", {{C, "/* a /* b */"}}},
      {"{{ x", {{T, "{{ x"}}},
      {"$t$ x", {{S, "$t$ x"}}},
      {"[x\ny]", {{P, "["}, {W, "x"}, {W, "y"}, {P, "]"}}},
      {"caf\xC3\xA9 \x01", {{W, "caf\xC3\xA9"}, {O, "\x01"}}},
      // Unicode white space (here U+00A0 and U+3000) separates tokens like a space.
      {"select\xC2\xA0*\xE3\x80\x80x", {{W, "select"}, {O, "*"}, {W, "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(kinds_and_texts(c.input), c.tokens);
  }
}

// The server's reading, next to the common one wherever the two differ.
TEST(Lex, PostgresQuoting) {
  struct Case {
    std::string input;
    std::vector<Lexed> postgres;
    std::vector<Lexed> common;
  };
  const std::string nbsp = "\xC2\xA0";
  const Case cases[] = {
      // Both readings end a "--" comment at a carriage return.
      {"1 -- c\r; x",
       {{N, "1"}, {C, "-- c"}, {P, ";"}, {W, "x"}},
       {{N, "1"}, {C, "-- c"}, {P, ";"}, {W, "x"}}},
      {"-- a\r\n;", {{C, "-- a"}, {P, ";"}}, {{C, "-- a"}, {P, ";"}}},
      {"/* a /* b; */ c; */;",
       {{C, "/* a /* b; */ c; */"}, {P, ";"}},
       {{C, "/* a /* b; */ c; */"}, {P, ";"}}},
      {"E'a\\';' e'\\\\'", {{S, "E'a\\';'"}, {S, "e'\\\\'"}}, {{S, "E'a\\';'"}, {S, "e'\\\\'"}}},
      {"U&'d\\0061'';' u&'x'",
       {{S, "U&'d\\0061'';'"}, {S, "u&'x'"}},
       {{W, "U"}, {O, "&"}, {S, "'d\\0061'';'"}, {W, "u"}, {O, "&"}, {S, "'x'"}}},
      {"U&\"a;\"", {{W, "U"}, {O, "&"}, {Q, "\"a;\""}}, {{W, "U"}, {O, "&"}, {Q, "\"a;\""}}},
      {"N'a' B'1' X'f' r'\\'",
       {{S, "N'a'"}, {S, "B'1'"}, {S, "X'f'"}, {W, "r"}, {S, "'\\'"}},
       {{S, "N'a'"}, {S, "B'1'"}, {S, "X'f'"}, {S, "r'\\'"}}},
      {"$\xC3\xA9$;$\xC3\xA9$;",
       {{S, "$\xC3\xA9$;$\xC3\xA9$"}, {P, ";"}},
       {{O, "$"}, {W, "\xC3\xA9$"}, {P, ";"}, {O, "$"}, {W, "\xC3\xA9$"}, {P, ";"}}},
      {"a$b$; $1", {{W, "a$b$"}, {P, ";"}, {W, "$1"}}, {{W, "a$b$"}, {P, ";"}, {W, "$1"}}},
      {"x" + nbsp + "E'\\'", {{W, "x" + nbsp + "E"}, {S, "'\\'"}}, {{W, "x"}, {S, "E'\\'"}}},
      {nbsp + "E'a'", {{W, nbsp + "E"}, {S, "'a'"}}, {{S, "E'a'"}}},
      {"`a;` [b;]",
       {{O, "`"}, {W, "a"}, {P, ";"}, {O, "`"}, {P, "["}, {W, "b"}, {P, ";"}, {P, "]"}},
       {{Q, "`a;`"}, {Q, "[b;]"}}},
      {"{# ; #}", {{O, "{"}, {O, "#"}, {P, ";"}, {O, "#"}, {O, "}"}}, {{T, "{# ; #}"}}},
      {"\"a\"\";\" '", {{Q, "\"a\"\";\""}, {S, "'"}}, {{Q, "\"a\"\";\""}, {S, "'"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(kinds_and_texts(c.input, Quoting::postgres), c.postgres);
    EXPECT_EQ(kinds_and_texts(c.input), c.common);
  }
}

TEST(Lex, PositionsCountCharacters) {
  const auto tokens = lex("select 'é',\n  x -- c\n\t/*\n*/ y");
  struct Position {
    std::size_t offset;
    std::size_t line;
    std::size_t column;
    bool operator==(const Position&) const = default;
  };
  std::vector<Position> positions;
  for (const Token& token : tokens) {
    positions.push_back({token.offset, token.line, token.column});
  }
  const std::vector<Position> expected = {{0, 1, 1},  {7, 1, 8},  {11, 1, 11}, {15, 2, 3},
                                          {17, 2, 5}, {23, 3, 2}, {29, 4, 4}};
  ASSERT_EQ(positions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(positions[i].offset, expected[i].offset);
    EXPECT_EQ(positions[i].line, expected[i].line);
    EXPECT_EQ(positions[i].column, expected[i].column);
  }
}

TEST(Lex, EveryByteOutsideWhiteSpaceIsInOneToken) {
  const std::string sql =
      "select a.* , 'x;' from \"t\" -- c\n/* d */ where $$y$$ = {{ z }} and [q] # 1;";
  std::string uncovered;
  std::size_t previous_end = 0;
  for (const Token& token : lex(sql)) {
    ASSERT_GE(token.offset, previous_end);
    EXPECT_EQ(sql.substr(token.offset, token.text.size()), token.text);
    uncovered += sql.substr(previous_end, token.offset - previous_end);
    previous_end = token.offset + token.text.size();
  }
  uncovered += sql.substr(previous_end);
  EXPECT_EQ(uncovered.find_first_not_of(" \n"), std::string::npos) << uncovered;
}

TEST(IsKeyword, IgnoresAsciiCaseAndNeedsAWord) {
  const auto tokens = lex("SeLeCt \"select\" 'select'");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_TRUE(is_keyword(tokens[0], "select"));
  EXPECT_FALSE(is_keyword(tokens[0], "selec"));
  EXPECT_FALSE(is_keyword(tokens[1], "select"));
  EXPECT_FALSE(is_keyword(tokens[2], "select"));
}

}  // namespace
}  // namespace marbleton::sql
