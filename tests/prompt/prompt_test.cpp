#include "prompt/prompt.h"

#include <gtest/gtest.h>

namespace marbleton::prompt {
namespace {

constexpr const char* kHead =
    "You are a SQL reviewer. ONLY use the SQL text provided. If something is unknown, write "
    "\"unknown\".\n"
    "Return STRICT JSON with keys:\n"
    "summary (string), tables (array), joins (array), filters (array), risks (array), "
    "suggestions (array),\n"
    "anti_patterns (array), findings (array of objects with rule_id, severity, message, "
    "why_it_matters, evidence),\n"
    "estimated_cost_impact (string: low|medium|high|unknown), confidence (string: "
    "low|medium|high|unknown).\n"
    "\n"
    "SQL:\n"
    "```sql\n";

TEST(BuildPrompt, EmbedsTheSqlExactly) {
  const std::string cases[] = {
      "select 1",
      "",
      "  select *\n  from t -- \"quoted\" ``` fence\n\n",
      "select '\\n' from \"T\"\r\n",
  };
  for (const auto& sql : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(build_prompt(sql), std::string(kHead) + sql + "\n```\n");
  }
}

}  // namespace
}  // namespace marbleton::prompt
