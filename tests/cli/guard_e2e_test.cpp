#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton::testing {
namespace {

constexpr const char* kSelectStarWhy =
    "Select star reads unnecessary columns and usually increases scan cost";

class GuardProject {
 public:
  GuardProject() {
    options_.cwd = dir_.path();
    dir_.write("star.sql", "SELECT * FROM orders WHERE id = 1 LIMIT 1\n");
    dir_.write("nowhere.sql", "SELECT id FROM orders LIMIT 10\n");
    dir_.write("full.sql", "SELECT * FROM orders\n");
    dir_.write("no-star.toml", "[rules.SELECT_STAR]\nenabled = false\n");
    dir_.write("star-medium.toml", "[rules.SELECT_STAR]\nseverity = \"medium\"\n");
  }

  RunResult run(const std::vector<std::string>& args) const {
    return run_marbleton(args, options_);
  }

 private:
  TempDir dir_;
  RunOptions options_;
};

TEST(GuardEndToEnd, TextForms) {
  GuardProject project;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"high finding at the default threshold",
       {"guard", "star.sql"},
       2,
       std::string("Tessaline Guard\nPolicy: default\n\nStatus: FAIL\nRisk: HIGH\n\n"
                   "Blocking violations\n- SELECT_STAR\n\nWhy blocked\n") +
           kSelectStarWhy + "\n\nExit code: 2\n"},
      {"medium finding at the default threshold",
       {"guard", "nowhere.sql"},
       0,
       "Tessaline Guard\nPolicy: default\n\nStatus: PASS\nRisk: MEDIUM\n\n"
       "No blocking violations found.\n"},
      {"medium threshold, sorted blocking list",
       {"guard", "full.sql", "--max-risk", "medium"},
       2,
       "Tessaline Guard\nPolicy: default\n\nStatus: FAIL\nRisk: HIGH\n\n"
       "Blocking violations\n- FULL_TABLE_SCAN_LIKELY\n- MISSING_WHERE\n- SELECT_STAR\n\n"
       "Why blocked\n"
       "This query shape is likely to scan most rows and can materially increase cost\n\n"
       "Exit code: 2\n"},
      {"disabled rule cannot block",
       {"--config", "no-star.toml", "guard", "star.sql"},
       0,
       "Tessaline Guard\nPolicy: default\n\nStatus: PASS\nRisk: LOW\n\n"
       "No blocking violations found.\n"},
      {"severity override changes what blocks",
       {"--config", "star-medium.toml", "guard", "star.sql"},
       0,
       "Tessaline Guard\nPolicy: default\n\nStatus: PASS\nRisk: MEDIUM\n\n"
       "No blocking violations found.\n"},
      {"deny rule on a medium finding",
       {"guard", "nowhere.sql", "--deny-rule", "nothing", "--deny-rule", "missing_where"},
       2,
       "Tessaline Guard\nPolicy: default\n\nStatus: FAIL\nRisk: MEDIUM\n\n"
       "Blocking violations\n- MISSING_WHERE\n\nWhy blocked\n"
       "Queries without selective predicates may scan entire tables\n\nExit code: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = project.run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}

TEST(GuardEndToEnd, JsonForms) {
  GuardProject project;
  RunResult result = project.run(
      {"--json", "guard", "star.sql", "--max-risk", "medium", "--deny-rule", "select_star"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, R"json({
  "blocked": true,
  "file": "star.sql",
  "findings": [
    {
      "evidence": [
        "SELECT *"
      ],
      "message": "SELECT *",
      "rule_id": "SELECT_STAR",
      "severity": "high",
      "why_it_matters": "Select star reads unnecessary columns and usually increases scan cost"
    }
  ],
  "guard": {
    "blocking_violations": [
      "SELECT_STAR"
    ],
    "policy": "default",
    "risk": "HIGH",
    "status": "FAIL",
    "why_blocked": "Select star reads unnecessary columns and usually increases scan cost"
  },
  "reasons": [
    "maximum risk threshold exceeded (worst=HIGH, threshold=MEDIUM)",
    "deny-rule matched SELECT_STAR (SELECT *)"
  ],
  "risk_score": "HIGH"
}
)json");

  result = project.run({"guard", "nowhere.sql", "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, R"json({
  "blocked": false,
  "file": "nowhere.sql",
  "findings": [
    {
      "evidence": [
        "No WHERE clause detected"
      ],
      "message": "No WHERE clause",
      "rule_id": "MISSING_WHERE",
      "severity": "medium",
      "why_it_matters": "Queries without selective predicates may scan entire tables"
    }
  ],
  "guard": {
    "blocking_violations": [],
    "policy": "default",
    "risk": "MEDIUM",
    "status": "PASS",
    "why_blocked": null
  },
  "reasons": [],
  "risk_score": "MEDIUM"
}
)json");
}

TEST(GuardEndToEnd, UnreadableFile) {
  GuardProject project;
  const RunResult result = project.run({"guard", "missing.sql"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: failed to read missing.sql: No such file or directory\n");
}

}  // namespace
}  // namespace marbleton::testing
