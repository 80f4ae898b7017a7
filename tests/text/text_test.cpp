#include "text/text.h"

#include <gtest/gtest.h>

namespace marbleton::text {
namespace {

TEST(CaseFolding, AsciiLettersOnly) {
  struct Case {
    std::string input;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"SELECT * FROM T1;", "select * from t1;", "SELECT * FROM T1;"},
      {"select_Star-@[`{", "select_star-@[`{", "SELECT_STAR-@[`{"},
      // An accented capital (U+00C9) and small letter (U+00E9) are never folded.
      {"\xC3\x89LECT \xC3\xA9", "\xC3\x89lect \xC3\xA9", "\xC3\x89LECT \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lower_ascii(c.input), c.lower);
    EXPECT_EQ(upper_ascii(c.input), c.upper);
  }
  EXPECT_FALSE(contains(lower_ascii("S\xC3\x89LECT * FROM t"), "select *"));
}

TEST(SubstringProbes, ContainsAndNonOverlappingCounts) {
  struct Case {
    std::string text;
    std::string needle;
    bool found;
    std::size_t count;
  };
  const Case cases[] = {
      {"", "x", false, 0},
      {"abc", "", true, 0},
      {"ab", "abc", false, 0},
      {"select * from t", "select *", true, 1},
      {"SELECT * from t", "select *", false, 0},
      // The space between two join keywords is used up by the first match.
      {"a join join b", " join ", true, 1},
      {"a join  join b", " join ", true, 2},
      {"a join join join b", " join ", true, 2},
      {"a\njoin b", " join ", false, 0},
      {"aaaa", "aa", true, 2},
      {"aaaaa", "aa", true, 2},
      {"abababab", "abab", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    EXPECT_EQ(contains(c.text, c.needle), c.found);
    EXPECT_EQ(count_matches(c.text, c.needle), c.count);
  }
  // Long needles with many near-misses still take linear time and count correctly.
  const std::string haystack(1'000'000, 'a');
  EXPECT_EQ(count_matches(haystack, std::string(1000, 'a')), 1000u);
  EXPECT_FALSE(contains(haystack, std::string(1000, 'a') + "b"));
}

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

TEST(WhiteSpaceTrims, CollapseAndTrim) {
  struct Case {
    std::string input;
    std::string collapsed;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"  a \n\t b  ", "a b", "a \n\t b"},
      {"\xC2\xA0"
       "a\xE3\x80\x80"
       "b\xE2\x80\xA8",
       "a b",
       "a\xE3\x80\x80"
       "b"},
      {"x", "x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(collapse_whitespace(c.input), c.collapsed);
    EXPECT_EQ(trim(c.input), c.trimmed);
  }
}

TEST(TrimChars, RemovesSetMembersFromBothEnds) {
  struct Case {
    std::string input;
    std::string set;
    std::string result;
  };
  const Case cases[] = {
      {"(orders),;", "(),;", "orders"},
      {"((a,b));", "(),;", "a,b"},
      {"(),;)(", "(),;", ""},
      {"", "(),;", ""},
      {"10);", "),;", "10"},
      {"SELECT_STAR */", "*/;", "SELECT_STAR "},
      {"*", "*/;", ""},
      {"RULE ;", "*/;", "RULE "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_chars(c.input, c.set), c.result);
  }
}

TEST(Lines, SplitsAtLineFeeds) {
  struct Case {
    std::string input;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a\rb\r"}},
      {"a\r\r\nb", {"a\r", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lines(c.input), c.lines);
  }
}

TEST(Join, SeparatesItems) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(join({"a", "b"}, " "), "a b");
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
}  // namespace marbleton::text
