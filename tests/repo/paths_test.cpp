#include "repo/paths.h"

#include <gtest/gtest.h>

namespace marbleton::repo {
namespace {

TEST(PathPrefix, ComparesComponents) {
  struct Case {
    std::string path;
    std::string prefix;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"/repo/sql/a.sql", "/repo", "sql/a.sql"},      {"/repo/sql/a.sql", "/repo/./sql/", "a.sql"},
      {"/repo//sql/a.sql", "/repo/sql", "a.sql"},     {"/repo", "/repo", ""},
      {"/repository/a.sql", "/repo", std::nullopt},    // a prefix of the text, not of the path
      {"/repo/a.sql", "/repo/sql/../", std::nullopt},  // ".." is not resolved
      {"/other/a.sql", "/repo", std::nullopt},        {"repo/a.sql", "/repo", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " under " + c.prefix);
    EXPECT_EQ(strip_path_prefix(c.path, c.prefix), c.rest);
    EXPECT_EQ(path_starts_with(c.path, c.prefix), c.rest.has_value());
  }
}

TEST(JoinPath, Cases) {
  EXPECT_EQ(join_path("/repo", "a.sql"), "/repo/a.sql");
  EXPECT_EQ(join_path("/repo/", "a.sql"), "/repo/a.sql");
  EXPECT_EQ(join_path("/", "a.sql"), "/a.sql");
  EXPECT_EQ(join_path("", "a.sql"), "a.sql");
  EXPECT_EQ(join_path("/repo", "/abs/a.sql"), "/abs/a.sql");
}

}  // namespace
}  // namespace marbleton::repo
