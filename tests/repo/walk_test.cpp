#include "repo/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/support.h"

namespace marbleton::repo {
namespace {

TEST(GlobMatches, Cases) {
  struct Case {
    std::string path;
    std::string pattern;
    bool matches;
  };
  const Case cases[] = {
      {"a.sql", "*.sql", true},
      {"dir/a.b.sql", "*.sql", true},
      {".sql", "*.sql", false},
      {"x.SQL", "*.sql", false},
      {"dir/.sql", "*sql", true},
      {"Q.SQL", "*sql", false},
      {"a.sql", "*", true},
      {"report.sql", "report.sql", true},
      {"dir/report.sql", "report.sql", true},
      {"a.sql", "a?sql", false},
      {"a.sql", "", false},
      {"sub/", "*", true},
      {"bad\xFF.sql", "*.sql", true},  // names are bytes: none is left out
      {"bad.\xFFsql", "*.sql", false},
      {"..", "*", false},
      {"..sql", "*.sql", true},
      {"a*b.sql", "a*b.sql", true},
      {"caf\xC3\xA9.sql", "*.sql", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " ~ " + c.pattern);
    EXPECT_EQ(glob_matches(c.path, c.pattern), c.matches);
  }
}

TEST(CollectSqlFiles, WalksSkipsAndSortsByComponent) {
  marbleton::testing::TempDir dir;
  for (const char* file :
       {"a.sql", "sub/b.sql", ".git/c.sql", "target/d.sql", ".idea/x.sql", "node_modules/e.sql",
        "notes.txt", "a/b.sql", "a-b.sql", "deep/er/z.sql", "bad\xFF.sql", "new\nline.sql"}) {
    dir.write(file, "select 1");
  }
  std::filesystem::create_directory(dir.path() / "dir.sql");
  std::filesystem::create_symlink(dir.path() / "a.sql", dir.path() / "link.sql");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "loop");

  const std::string root = dir.path().string();
  auto files = collect_sql_files(root, "*.sql");
  ASSERT_TRUE(files) << files.error().message;
  std::vector<std::string> expected;
  // A link named like SQL is read through to its file; the link to a directory is not walked.
  for (const char* rel : {"a/b.sql", "a-b.sql", "a.sql", "bad\xFF.sql", "deep/er/z.sql", "link.sql",
                          "new\nline.sql", "node_modules/e.sql", "sub/b.sql"}) {
    expected.push_back(root + "/" + rel);
  }
  EXPECT_EQ(*files, expected);

  auto with_slash = collect_sql_files(root + "/", "*.sql");
  ASSERT_TRUE(with_slash);
  EXPECT_EQ(*with_slash, expected);
}

TEST(CollectSqlFiles, ErrorsNameThePathAndCarryTheSystemDescription) {
  marbleton::testing::TempDir dir;
  auto missing = collect_sql_files((dir.path() / "missing").string(), "*.sql");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            (dir.path() / "missing").string() + ": No such file or directory");

  if (::geteuid() != 0) {
    auto locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0);
    auto denied = collect_sql_files(dir.path().string(), "*.sql");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, locked.string() + ": Permission denied");
  }
}

TEST(CollectSqlFiles, KeepsARelativeDirRelative) {
  marbleton::testing::TempDir dir;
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

TEST(CollectSqlFiles, ADirThatIsNoDirectoryFails) {
  marbleton::testing::TempDir dir;
  dir.write("file.sql", "select 1");
  auto file = collect_sql_files((dir.path() / "file.sql").string(), "*.sql");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, (dir.path() / "file.sql").string() + ": Not a directory");
  // An empty path names no directory; it is not the working directory.
  auto empty = collect_sql_files("", "*.sql");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, ": No such file or directory");
}

TEST(PathComponentLess, SeparatorSortsFirst) {
  EXPECT_TRUE(path_component_less("a/b.sql", "a-b.sql"));
  EXPECT_TRUE(path_component_less("a", "a/b"));
  EXPECT_FALSE(path_component_less("a/b", "a"));
  EXPECT_FALSE(path_component_less("a", "a"));
}

}  // namespace
}  // namespace marbleton::repo
