#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton::testing {
namespace {

// The analysis comes from --analysis, else from marbleton.toml, else it is the text analysis;
// every rule-driven command follows it. Only the precise analysis sees an unbounded UPDATE.
TEST(AnalysisOption, FlagWinsOverConfigurationAndEveryCommandFollows) {
  TempDir dir;
  dir.write("sql/q.sql", "update t\nset a = 1;\n");
  RunOptions options;
  options.cwd = dir.path();
  struct Case {
    std::string config;
    std::vector<std::string> args;
    bool precise;
  };
  const Case cases[] = {
      {"", {"--static-only", "--file", "sql/q.sql"}, false},
      {"", {"--analysis", "precise", "--static-only", "--file", "sql/q.sql"}, true},
      {"analysis = \"precise\"\n", {"--static-only", "--file", "sql/q.sql"}, true},
      {"analysis = \"precise\"\n",
       {"--analysis", "text", "--static-only", "--file", "sql/q.sql"},
       false},
      {"analysis = \"precise\"\n", {"--static-only", "--dir", "sql"}, true},
      {"analysis = \"precise\"\n", {"risk", "sql/q.sql"}, true},
      {"", {"analyze", "sql", "--verbose", "--analysis", "precise"}, true},
      {"", {"guard", "sql/q.sql", "--analysis=precise"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + " " + ::testing::PrintToString(c.args));
    dir.write("marbleton.toml", c.config);
    const RunResult result = run_marbleton(c.args, options);
    EXPECT_EQ(result.out.find("UNBOUNDED_DELETE_UPDATE") != std::string::npos ||
                  result.out.find("unbounded delete update") != std::string::npos,
              c.precise)
        << result.out << result.err;
  }
}

TEST(AnalysisOption, UnknownValueIsAUsageError) {
  const RunResult result = run_marbleton({"--analysis", "exact", "--sql", "select 1"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("invalid value 'exact' for '--analysis <ANALYSIS>'"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace marbleton::testing
