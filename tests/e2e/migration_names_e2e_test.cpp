// The migration gate on names that seem to create the table a migration then changes: each
// statement below reaches the real `users` when psql runs the file, so the gate must see the
// index build, the rewrite and the drop, and the lock timeout that the server ignores.
#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton::testing {
namespace {

TEST(MigrationNames, TheGateSeesTheTableTheServerChanges) {
  TempDir dir;
  dir.write("migration.sql",
            "SET LOCAL lock_timeout = '5s';\n"
            "CREATE TABLE IF NOT EXISTS users (id int);\n"
            "CREATE TABLE scratch.users (id int);\n"
            "CREATE TABLE u (id int);\n"
            "CREATE INDEX idx ON U&\"users\" (email);\n"
            "CREATE INDEX idx_only ON ONLY users (email);\n"
            "ALTER TABLE users ADD COLUMN r float8 DEFAULT \"random\"();\n"
            "DROP TABLE users;\n");
  RunOptions options;
  options.cwd = dir.path();
  const RunResult result = run_marbleton({"check", "--dialect", "postgres", "--analysis", "precise",
                                          "--fail-on", "high", "migration.sql"},
                                         options);
  EXPECT_EQ(result.out,
            "\nScanned 1 SQL file(s)\n"
            "\nmigration.sql\n"
            "  Estimated Cost Impact: high\n"
            "  - [HIGH] PG_INDEX_WITHOUT_CONCURRENTLY: CREATE INDEX without CONCURRENTLY\n"
            "  - [HIGH] PG_ADD_COLUMN_VOLATILE_DEFAULT: ADD COLUMN with a volatile default\n"
            "  - [HIGH] PG_DROP_TABLE: DROP TABLE or TRUNCATE\n"
            "  - [MEDIUM] PG_MISSING_LOCK_TIMEOUT: No lock_timeout before a locking statement\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace marbleton::testing
