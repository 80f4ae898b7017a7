#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyzer/rules.h"

// The rule catalogue as the `rules` command shows it. Both forms carry the same fields, and
// docs/rules.md is generated from the JSON one, so people, programs and the documentation read
// one table.
namespace marbleton::analyzer {

// "generic", "athena" or "postgres".
const char* rule_dialect_name(Dialect dialect);
// "both" or "precise".
const char* rule_analysis_name(RuleAnalysis analysis);

// The message a rule writes, with the join count placeholder shown as "N".
std::string catalogue_message(const RuleInfo& rule);

// One block per rule in the given order, blocks separated by an empty line; ends with "\n".
std::string render_rule_catalogue_text(const std::vector<RuleInfo>& rules);

// An array with one object per rule, keys in `RuleInfo`'s field order (`why_it_matters` and
// `suggestion` under those names), severity in lower case.
nlohmann::ordered_json rule_catalogue_json(const std::vector<RuleInfo>& rules);

}  // namespace marbleton::analyzer
