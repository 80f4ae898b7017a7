// simulate as a user runs it on SQL that a preview must not carry: the command refuses it in
// both analyses, prints nothing on standard output and exits 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace marbleton::testing {
namespace {

TEST(SimulateEndToEnd, RefusesSqlThatIsNotOneReadOnlyQuery) {
  TempDir dir;
  struct Case {
    std::string sql;
    std::string err;
  };
  const Case cases[] = {
      {"SELECT * FROM t LIMIT 5; DROP TABLE x;\n",
       "Error: cannot preview SQL that holds 2 statements; a preview is one query (the second "
       "starts at line 1, column 26)\n"},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d\n",
       "Error: cannot preview SQL that changes data or schema: DELETE at line 1, column 12\n"},
      {"SELECT * FROM t /* note\n",
       "Error: cannot preview SQL that ends inside an unterminated comment (opened at line 1, "
       "column 17)\n"},
  };
  for (const auto& c : cases) {
    for (const char* analysis : {"text", "precise"}) {
      SCOPED_TRACE(c.sql + analysis);
      RunOptions options;
      options.cwd = dir.path();
      options.stdin_text = c.sql;
      const RunResult result = run_marbleton({"--analysis", analysis, "simulate", "-"}, options);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.err);
    }
  }
}

// A LIMIT inside a string no longer passes for the query's own: the preview gets its limit.
TEST(SimulateEndToEnd, ALimitInAStringDoesNotBoundTheQuery) {
  TempDir dir;
  dir.write("q.sql", "select * from t where note = ' limit 1';\n");
  for (const char* analysis : {"text", "precise"}) {
    SCOPED_TRACE(analysis);
    RunOptions options;
    options.cwd = dir.path();
    const RunResult result = run_marbleton({"--analysis", analysis, "simulate", "q.sql"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "select * from t where note = ' limit 1'\nLIMIT 100;\n");
  }
}

}  // namespace
}  // namespace marbleton::testing
