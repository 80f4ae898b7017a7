#include "repo/walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/support.h"

namespace marbleton::repo {
namespace {

using testing::TempDir;

TEST(GlobMatches, Patterns) {
  struct Case {
    std::string path;
    std::string pattern;
    bool matches;
  };
  const Case cases[] = {
      {"a.sql", "*.sql", true},
      {"dir/a.b.sql", "*.sql", true},
      {".sql", "*.sql", false},  // a leading dot starts a name, not an extension
      {"dir/.sql", "*sql", true},
      {"Q.SQL", "*.sql", false},
      {"Q.SQL", "*sql", false},
      {"a.sql.bak", "*.sql", false},
      {"..sql", "*.sql", true},
      {"notes.txt", "*", true},
      {"a.sql", "a.sql", true},
      {"dir/a.sql", "a.sql", true},
      {"a.sql", "?.sql", false},     // no wildcard but a leading "*"
      {"a*b.sql", "a*b.sql", true},  // a later "*" is an ordinary character
      {"dir/", "*", true},           // a trailing separator does not end the name
      {"..", "*", false},
      {"caf\xE9.sql", "*.sql", false},  // a name that is not UTF-8
      {"caf\xC3\xA9.sql", "*.sql", true},
      {"x.sql", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " ~ " + c.pattern);
    EXPECT_EQ(glob_matches(c.path, c.pattern), c.matches);
  }
}

TEST(CollectSqlFiles, SkipsToolDirectoriesAndSortsByComponent) {
  TempDir dir;
  for (const char* name :
       {"a.sql", "sub/b.sql", ".git/c.sql", "target/d.sql", "node_modules/e.sql", "notes.txt",
        "a/b.sql", "a-b.sql", ".idea/f.sql", "deep/er/still/g.sql", "dir.sql/h.sql"}) {
    dir.write(name, "select 1");
  }
  std::filesystem::create_symlink(dir.path() / "a.sql", dir.path() / "link.sql");
  std::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "linked");

  const std::string root = dir.path().string();
  auto files = collect_sql_files(root, "*.sql");
  ASSERT_TRUE(files.has_value()) << files.error().message;
  std::vector<std::string> expected;
  for (const char* name : {"a/b.sql", "a-b.sql", "a.sql", "deep/er/still/g.sql", "dir.sql/h.sql",
                           "node_modules/e.sql", "sub/b.sql"}) {
    expected.push_back(root + "/" + name);
  }
  EXPECT_EQ(*files, expected);
}

TEST(CollectSqlFiles, KeepsARelativeDirRelative) {
  TempDir dir;
  dir.write("q/x.sql", "select 1");
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto dotted = collect_sql_files(".", "*.sql");
  auto plain = collect_sql_files("q", "*.sql");
  std::filesystem::current_path(old);
  ASSERT_TRUE(dotted && plain);
  EXPECT_EQ(*dotted, std::vector<std::string>{"./q/x.sql"});
  EXPECT_EQ(*plain, std::vector<std::string>{"q/x.sql"});
}

TEST(CollectSqlFiles, ErrorsCarryTheSystemDescriptionOnly) {
  TempDir dir;
  dir.write("file.sql", "select 1");
  struct Case {
    std::string dir;
    std::string message;
  };
  const Case cases[] = {
      {(dir.path() / "missing").string(), "No such file or directory"},
      {(dir.path() / "file.sql").string(), "Not a directory"},
      {"", "No such file or directory"},  // an empty path names no directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto files = collect_sql_files(c.dir, "*.sql");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, c.message);
  }
}

TEST(CollectSqlFiles, AnUnreadableSubdirectoryStopsTheWalk) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind root";
  }
  TempDir dir;
  dir.write("ok.sql", "select 1");
  dir.write("locked/x.sql", "select 1");
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
  auto files = collect_sql_files(dir.path().string(), "*.sql");
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().message, "Permission denied");
}

}  // namespace
}  // namespace marbleton::repo
