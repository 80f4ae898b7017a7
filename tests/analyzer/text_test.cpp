#include "analyzer/text.h"

#include <gtest/gtest.h>

namespace marbleton::analyzer {
namespace {

TEST(SqlTokens, SplitsAtUnicodeWhiteSpace) {
  struct Case {
    std::string input;
    std::vector<std::string_view> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"  select\t*\nfrom  t ", {"select", "*", "from", "t"}},
      {"a\xC2\xA0" "b", {"a", "b"}},
      {"a\xE3\x80\x80" "b\xE2\x80\xA8" "c", {"a", "b", "c"}},
      {"where(x)", {"where(x)"}},
      {"\xC3\x89t\xC3\xA9", {"\xC3\x89t\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sql_tokens(c.input), c.tokens);
  }
}

}  // namespace
}  // namespace marbleton::analyzer
