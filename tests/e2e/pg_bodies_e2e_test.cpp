// The migration gate reads what DO blocks run: the statements of a DO body fail the gate as the
// same statements written at top level do.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace marbleton::testing {
namespace {

constexpr const char* kDoBlock =
    "DO $$ BEGIN CREATE INDEX idx ON users (email); DELETE FROM users; END $$;\n";

TEST(PgBodiesE2e, TheStatementsOfADoBlockFailTheGate) {
  TempDir dir;
  dir.write("migration.sql", kDoBlock);
  RunOptions options;
  options.cwd = dir.path();

  const RunResult text = run_marbleton(
      {"check", "--dialect", "postgres", "--fail-on", "high", "migration.sql"}, options);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "\nScanned 1 SQL file(s)\n"
            "\nmigration.sql\n"
            "  Estimated Cost Impact: high\n"
            "  - [MEDIUM] MISSING_WHERE: No WHERE clause\n"
            "  - [HIGH] PG_INDEX_WITHOUT_CONCURRENTLY: CREATE INDEX without CONCURRENTLY\n"
            "  - [MEDIUM] PG_MISSING_LOCK_TIMEOUT: No lock_timeout before a locking statement\n");

  const RunResult precise =
      run_marbleton({"check", "--dialect", "postgres", "--analysis", "precise", "--fail-on", "high",
                     "--format", "compact", "migration.sql"},
                    options);
  EXPECT_EQ(precise.status, 1);
  EXPECT_EQ(precise.err, "");
  EXPECT_EQ(precise.out,
            "migration.sql:1:48: MEDIUM MISSING_WHERE No WHERE clause\n"
            "migration.sql:1:48: HIGH UNBOUNDED_DELETE_UPDATE UPDATE or DELETE without WHERE\n"
            "migration.sql:1:13: HIGH PG_INDEX_WITHOUT_CONCURRENTLY CREATE INDEX without "
            "CONCURRENTLY\n"
            "migration.sql:1:13: MEDIUM PG_MISSING_LOCK_TIMEOUT No lock_timeout before a locking "
            "statement\n");
}

TEST(PgBodiesE2e, ABodyOverTheParsersLimitIsReadFromTokensWithAWarning) {
  TempDir dir;
  dir.write("big.sql", "SET lock_timeout = '5s';\nDO $$ BEGIN" + std::string(1 << 20, ' ') +
                           "CREATE INDEX i ON users (a); END $$;\n");
  RunOptions options;
  options.cwd = dir.path();
  const RunResult result =
      run_marbleton({"check", "--dialect", "postgres", "--format", "compact", "big.sql"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "big.sql:2:4: warning: body of 1048615 bytes is over the PostgreSQL parser's limit of "
            "1048576 bytes; the migration rules read its statements from its tokens\n");
  EXPECT_EQ(result.out,
            "big.sql:1:1: MEDIUM MISSING_WHERE No WHERE clause\n"
            "big.sql:2:1048588: HIGH PG_INDEX_WITHOUT_CONCURRENTLY CREATE INDEX without "
            "CONCURRENTLY\n");
}

}  // namespace
}  // namespace marbleton::testing
