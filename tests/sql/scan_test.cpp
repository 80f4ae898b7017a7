#include "sql/scan.h"

#include <gtest/gtest.h>

namespace marbleton::sql {
namespace {

TEST(SqlTokens, SplitsAtUnicodeWhiteSpace) {
  struct Case {
    std::string input;
    std::vector<std::string_view> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n\v\f\r ", {}},
      {"  select\t*\nfrom  t ", {"select", "*", "from", "t"}},
      {"a\xC2\xA0"
       "b\xC2\x85"
       "c",
       {"a", "b", "c"}},
      {"a\xE1\x9A\x80"
       "b\xE2\x80\x80"
       "c\xE2\x80\x8A"
       "d",
       {"a", "b", "c", "d"}},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\xE2\x80\xAF"
       "d\xE2\x81\x9F"
       "e\xE3\x80\x80"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      // Not white space: zero width space U+200B, Mongolian vowel separator U+180E, U+00A1.
      {"a\xE2\x80\x8B"
       "b \xE1\xA0\x8E \xC2\xA1",
       {"a\xE2\x80\x8B"
        "b",
        "\xE1\xA0\x8E", "\xC2\xA1"}},
      // A truncated lead byte at the end stays in its token.
      {"a \xE2\x80", {"a", "\xE2\x80"}},
      {"where(x)", {"where(x)"}},
      {"t1, t2;", {"t1,", "t2;"}},
      {"\xC3\x89t\xC3\xA9", {"\xC3\x89t\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sql_tokens(c.input), c.tokens);
  }
}

TEST(TokenQuestions, ExactTokensAndAdjacentPairs) {
  const Tokens tokens = sql_tokens("select a from t where(x) order  by\n1");
  EXPECT_TRUE(has_token(tokens, "from"));
  EXPECT_FALSE(has_token(tokens, "where"));
  EXPECT_FALSE(has_token(tokens, "fro"));
  EXPECT_FALSE(has_token(tokens, ""));
  EXPECT_TRUE(has_token_pair(tokens, "order", "by"));
  EXPECT_FALSE(has_token_pair(tokens, "by", "order"));
  EXPECT_FALSE(has_token_pair(tokens, "select", "from"));
  EXPECT_FALSE(has_token_pair(sql_tokens("order"), "order", "order"));
  EXPECT_FALSE(has_token_pair({}, "a", "b"));
}

TEST(StripSqlComments, Cases) {
  struct Case {
    std::string input;
    std::string stripped;
  };
  const Case cases[] = {
      {"", ""},
      {"select 1 -- note\nfrom t", "select 1 \nfrom t"},
      {"-- only", ""},
      {"a /* b */ c", "a  c"},
      {"a /* never closed\nselect", "a "},
      {"a /* one ** two **/ b", "a  b"},
      {"a /* x */*/ b", "a */ b"},
      {"a /* /* nested */ b */", "a  b */"},
      {"select '--x' from t", "select '"},
      {"a - b / c", "a - b / c"},
      {"a -/* c */1", "a -1"},
      {"a -", "a -"},
      {"a /", "a /"},
      {"x --\r\ny", "x \ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(strip_sql_comments(c.input), c.stripped);
  }
}

TEST(IsAggregateExpression, Cases) {
  struct Case {
    std::string input;
    bool aggregate;
  };
  const Case cases[] = {
      {"SUM(x)", true}, {"count(*)", true}, {"Avg(x) / 2", true},
      {"min(a)", true}, {"xmax(t)", true},  {"sum (x)", false},
      {"total", false}, {"", false},        {"coalesce(a, b)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(is_aggregate_expression(c.input), c.aggregate);
  }
}

}  // namespace
}  // namespace marbleton::sql
