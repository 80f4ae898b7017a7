#include "repo/includes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.h"

namespace marbleton::repo {
namespace {

using namespace std::string_literals;

// Included files are read below the repository's top, by a name relative to it; a name, or a
// symbolic link, that leads out of it is refused, as is a file that cannot be read.
TEST(DiskIncludes, ReadsOnlyBelowTheRoot) {
  testing::TempDir dir;
  dir.write("repo/db/001.sql", "\\ir x.sql\n");
  dir.write("repo/db/x.sql", "SELECT 1;\n");
  dir.write("repo/docs/notes.txt", "DELETE FROM t;\n");
  dir.write("secret.sql", "DROP TABLE t;\n");
  const std::filesystem::path root = dir.path() / "repo";
  std::filesystem::create_symlink(dir.path() / "secret.sql", root / "db" / "link.sql");
  std::filesystem::create_symlink(root / "db" / "x.sql", root / "db" / "inside.sql");
  const DiskIncludes includes(root);
  struct Case {
    std::string name;
    bool relative;
    std::string path;  // empty: refused
  };
  const Case cases[] = {
      {"x.sql", true, "db/x.sql"},
      {"./x.sql", true, "db/x.sql"},
      {"db/x.sql", false, "db/x.sql"},
      {"../docs/notes.txt", true, "docs/notes.txt"},
      {(root / "docs" / "notes.txt").string(), false, "docs/notes.txt"},
      {"inside.sql", true, "db/inside.sql"},
      {"link.sql", true, ""},
      {"../../secret.sql", true, ""},
      {(dir.path() / "secret.sql").string(), false, ""},
      {"missing.sql", true, ""},
      {"db", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = includes.read("db/001.sql", c.name, c.relative);
    if (c.path.empty()) {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->path, c.path);
    }
  }
  EXPECT_EQ(includes.read("db/001.sql", "../../secret.sql", true).error().message,
            "included file ../../secret.sql lies outside the repository");
}

TEST(RefuseNulByte, NamesTheFileAndThePlace) {
  EXPECT_TRUE(refuse_nul_byte("a.sql", "SELECT 1;\n"));
  const auto refused = refuse_nul_byte("db/a.sql", "SELECT 1;\nSELECT\0 2;\n"s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "db/a.sql holds a NUL byte at line 2, column 7; psql drops the rest of that line, so "
            "the file cannot be reviewed as psql runs it");
}

}  // namespace
}  // namespace marbleton::repo
