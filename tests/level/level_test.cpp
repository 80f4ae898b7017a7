#include "level/level.h"

#include <gtest/gtest.h>

namespace marbleton::level {
namespace {

// Every level reads back from the name it is written as, ranks in declaration order (unknown
// below low), and nothing but the four lower-case names is a level.
TEST(Level, NamesRanksAndParsesOneScale) {
  struct Case {
    Level level;
    const char* name;
    const char* label;
    int rank;
  };
  const Case cases[] = {{Level::low, "low", "LOW", 1},
                        {Level::medium, "medium", "MEDIUM", 2},
                        {Level::high, "high", "HIGH", 3},
                        {Level::unknown, "unknown", "UNKNOWN", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(name(c.level), c.name);
    EXPECT_STREQ(label(c.level), c.label);
    EXPECT_EQ(rank(c.level), c.rank);
    EXPECT_EQ(parse(c.name), c.level);
  }
  for (const char* text : {"", "LOW", "High", "medium ", "none"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text), std::nullopt);
    EXPECT_EQ(parse_known(text), std::nullopt);
  }
  EXPECT_EQ(parse_known("unknown"), std::nullopt);
  EXPECT_EQ(parse_known("medium"), Level::medium);
}

}  // namespace
}  // namespace marbleton::level
