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

TEST(RelativeLocation, NeverAbsolute) {
  struct Case {
    std::string path;
    std::string cwd;
    std::string root;
    std::string location;
  };
  const Case cases[] = {
      {"sql/a.sql", "/repo", "/repo", "sql/a.sql"},
      {"./sql/./a.sql", "/repo/sub", "/repo", "sub/sql/a.sql"},
      {"/repo/sql/a.sql", "/elsewhere", "/repo", "sql/a.sql"},
      {"../x/a.sql", "/repo/sub", "/repo", "x/a.sql"},
      {"/tmp/a.sql", "/repo", "/repo", "../tmp/a.sql"},
      {"/repository/a.sql", "/", "/repo", "../repository/a.sql"},
      {"a.sql", "/", "/", "a.sql"},
      {".", "/repo", "/repo", "."},
      {"bad\xFF.sql", "/repo", "/repo", "bad\xFF.sql"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " from " + c.cwd + " in " + c.root);
    EXPECT_EQ(relative_location(c.path, c.cwd, c.root), c.location);
  }
}

TEST(LexicallyAbsolute, TakesDotDotFromTheWorkingDirectory) {
  struct Case {
    std::string path;
    std::string cwd;
    std::string absolute;
  };
  const Case cases[] = {
      {"..", "/repo/sql", "/repo"},   {"sub/..", "/repo", "/repo"},
      {".", "/repo", "/repo"},        {"./a/./b/", "/repo", "/repo/a/b"},
      {"../../..", "/repo/sql", "/"}, {"/abs/x/../y", "/repo", "/abs/y"},
      {"a//b", "/", "/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " from " + c.cwd);
    EXPECT_EQ(lexically_absolute(c.path, c.cwd), c.absolute);
  }
}

TEST(ShownPath, EscapesOnlyWhatIsNotUtf8) {
  EXPECT_EQ(shown_path("caf\xC3\xA9.sql"), "caf\xC3\xA9.sql");
  EXPECT_EQ(shown_path("bad\xFF.sql"), "bad\\xff.sql");
  EXPECT_EQ(shown_path("cut\xE2\x82.sql"), "cut\\xe2\\x82.sql");
  EXPECT_EQ(escaped_path_for_json("caf\xC3\xA9.sql"), std::nullopt);
  EXPECT_EQ(escaped_path_for_json("bad\xFF.sql"), std::optional<std::string>("bad\\xff.sql"));
}

}  // namespace
}  // namespace marbleton::repo
