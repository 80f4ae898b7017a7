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

}  // namespace
}  // namespace marbleton::text
