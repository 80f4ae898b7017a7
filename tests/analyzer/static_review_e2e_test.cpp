#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton::testing {
namespace {

// A static-only review of a file, with the configuration's dialect and rule controls and a
// suppression comment in the SQL: the rules, the suppression and the controls all show in the
// report and in the fail-on gate.
TEST(StaticReviewEndToEnd, SuppressionAndRuleControlsShapeTheReport) {
  TempDir dir;
  dir.write("marbleton.toml",
            "dialect = \"athena\"\n"
            "[rules.SELECT_STAR]\nenabled = false\n"
            "[rules.MISSING_WHERE]\nseverity = \"low\"\n");
  dir.write("q.sql",
            "-- marbleton: disable=ATHENA_ORDER_BY_WITHOUT_LIMIT\n"
            "SELECT * FROM orders ORDER BY id\n");
  const std::string findings =
      "Findings:\n"
      " - [LOW] MISSING_WHERE: No WHERE clause\n"
      "   Why: Queries without selective predicates may scan entire tables\n"
      "   Evidence: No WHERE clause detected\n"
      " - [HIGH] FULL_TABLE_SCAN_LIKELY: Likely full table scan\n"
      "   Why: This query shape is likely to scan most rows and can materially increase cost\n"
      "   Evidence: No selective WHERE/partition pruning detected\n\n";
  const std::string head =
      "\nSummary:\nStatic analysis found 3 structured finding(s).\n\n"
      "Estimated Cost Impact: high\nConfidence: medium\n\n" +
      findings +
      "Risks:\n"
      " - SELECT * can scan unnecessary columns and increase cost\n"
      " - No WHERE clause may trigger a full table scan\n"
      " - Likely full table scan due to missing selective filters\n";
  const std::string suggestions =
      "Suggestions:\n"
      " - Project only the columns you need\n"
      " - Add selective predicates or a partition filter when possible\n"
      " - Add selective predicates (or partition filters in Athena) before running at scale\n";

  RunOptions in_dir;
  in_dir.cwd = dir.path();
  RunResult athena = run_marbleton({"--file", "q.sql", "--static-only"}, in_dir);
  EXPECT_EQ(athena.status, 0);
  EXPECT_EQ(athena.err, "");
  EXPECT_EQ(athena.out,
            head + " - ORDER BY without LIMIT can force an expensive global sort in Athena\n\n" +
                suggestions +
                " - Add LIMIT if you only need the top rows, or sort later in a downstream step\n");

  RunResult generic = run_marbleton(
      {"--file", "q.sql", "--static-only", "--dialect", "generic", "--fail-on", "high"}, in_dir);
  EXPECT_EQ(generic.status, 1);
  EXPECT_EQ(generic.err, "");
  EXPECT_EQ(generic.out, head + "\n" + suggestions);
}

}  // namespace
}  // namespace marbleton::testing
