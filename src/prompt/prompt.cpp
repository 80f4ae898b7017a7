#include "prompt/prompt.h"

namespace marbleton::prompt {

namespace {

constexpr std::string_view kInstructions =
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

}  // namespace

std::string build_prompt(std::string_view sql) {
  std::string prompt;
  prompt.reserve(kInstructions.size() + sql.size() + 5);
  prompt.append(kInstructions);
  prompt.append(sql);
  prompt.append("\n```\n");
  return prompt;
}

}  // namespace marbleton::prompt
