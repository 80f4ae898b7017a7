#pragma once

#include <string_view>

#include "analyzer/context.h"
#include "analyzer/rule_table.h"

// The text analysis: the rules' questions answered by fixed probes on the lowered text.
namespace marbleton::analyzer {

// Linear in the length of `sql`; never fails. The probes answered in one walk over the words,
// then the place of each rule that fired looked up in the text: at most one hit per rule, whatever
// the statement count; the rule engine keeps those the query's scope applies.
RuleHits evaluate_text_rules(std::string_view sql, const Context& options);

}  // namespace marbleton::analyzer
