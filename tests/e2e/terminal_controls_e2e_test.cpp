#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/model_server.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

constexpr const char* kClear = "\x1b[2J\x1b[H";
constexpr const char* kClearShown = "\\x1b[2J\\x1b[H";

bool has_escape(const std::string& text) {
  return text.find('\x1b') != std::string::npos;
}

// Text from outside (SQL identifiers, plan relation names, a child's error output, a model's
// answer) reaches a terminal with its control characters escaped, so it cannot clear the screen
// and print a verdict of its own.
TEST(TerminalControlsEndToEnd, OutsideTextIsShownEscaped) {
  TempDir dir;
  dir.write("q.sql", std::string("select * from evil") + kClear + "t\n");
  dir.write("plan.json", std::string(R"([{"Plan": {"Node Type": "Seq Scan", "Relation Name": )") +
                             R"("orders\u001b[2J\u001b[H", "Total Cost": 1.0, "Plan Rows": 1}}])");
  write_script(dir.path() / "bin" / "aws",
               "printf 'denied\\033[2J\\033[H\\rRisk level: LOW\\n' >&2\nexit 255\n");
  ModelServer model;
  nlohmann::json answer = {{"summary", std::string("Fine.") + kClear + "\rRisk level: LOW"},
                           {"tables", {"t"}}};
  model.respond_json(200, nlohmann::json{{"output_text", answer.dump()}}.dump());
  RunOptions options;
  options.cwd = dir.path();
  options.path_prefix = {dir.path() / "bin"};
  options.env["OPENAI_API_KEY"] = "k";
  options.env["OPENAI_BASE_URL"] = model.base_url() + "/v1";

  RunResult result = run_marbleton({"tables", "q.sql"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(has_escape(result.out));
  EXPECT_NE(result.out.find(std::string("evil\\x1b[2j\\x1b[ht")), std::string::npos) << result.out;

  // A C1 control (U+009B, the one-character CSI) is escaped like the C0 sequence it stands for.
  dir.write("c1.sql",
            "select * from evil\xC2\x9B"
            "2Jt\n");
  result = run_marbleton({"tables", "c1.sql"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Tables used:\n- evil\\xc2\\x9b2jt\n");

  result = run_marbleton({"pg-explain", "--file", "plan.json"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(has_escape(result.out));
  EXPECT_NE(result.out.find(std::string("orders") + kClearShown), std::string::npos) << result.out;

  result = run_marbleton({"--athena-query-execution-id", "q-1", "risk", "q.sql"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            std::string("Error: aws athena get-query-execution failed for q-1: denied") +
                kClearShown + "\\x0dRisk level: LOW\n");

  result = run_marbleton({"--sql", "select id from t where id = 1 limit 1"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind(
                std::string("\nSummary:\nFine.") + kClearShown + "\\x0dRisk level: LOW\n\n", 0),
            0u)
      << result.out;

  // JSON escapes control characters its own way and is left as it is.
  result = run_marbleton({"--json", "--sql", "select id from t where id = 1 limit 1"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(R"("summary": "Fine.\u001b[2J\u001b[H\rRisk level: LOW")"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace marbleton::testing
