#include "repo/paths.h"

#include <gtest/gtest.h>

namespace marbleton::repo {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalBadSequenceOnce) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain/path.sql", "plain/path.sql"},
      {"caf\xC3\xA9.sql", "caf\xC3\xA9.sql"},
      {"caf\xE9.sql", "caf" + r + ".sql"},               // Latin-1 byte
      {"\xE2\x82", r},                                   // cut-off sequence: one replacement
      {"\xE2\x82x", r + "x"},                            // interrupted sequence
      {"\xC0\xAF", r + r},                               // overlong lead: each byte
      {"\xED\xA0\x80", r + r + r},                       // surrogate
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + r},  // valid emoji then a stray byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lossy_utf8(c.input), c.expected);
  }
}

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
