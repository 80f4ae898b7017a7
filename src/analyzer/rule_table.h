#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "report/records.h"
#include "report/rule_id.h"

// The rule table: every rule once, in the order the engine evaluates and the catalogue lists
// them. The engine, the `rules` command, the documentation, the SARIF rule metadata and the rule
// controls all read this one table; a detector only says where a rule fires (a `RuleHit`), and
// `findings_from_hits` turns that into findings. A new rule is a value of `RuleId`
// (report/rule_id.h), a row of the table in `rule_table.cpp`, and its detector.
namespace marbleton::analyzer {

// Every rule's id, declared with the records so that a finding can carry it.
using report::kRuleCount;
using report::RuleId;

// The SQL dialect a query is checked under, and the one a rule belongs to: a generic rule
// applies under every dialect, an athena or postgres rule only under its own.
enum class Dialect : std::uint8_t { generic, athena, postgres };
// Which analyses can fire a rule: both, or only the precise one (it needs a real lexer). The
// migration rules have a detector of their own on the lexer's tokens, run under either analysis.
enum class RuleAnalysis { both, precise };

// One row of the table: who the rule is, and everything it writes when it fires. An empty
// anti-pattern or risk means the rule adds nothing to that list. In the finding's texts, "{}"
// stands for the number of joins.
struct RuleInfo {
  RuleId id;
  std::string_view rule_id;  // the id's text, as findings and reports carry it
  report::Severity severity;
  unsigned points;
  Dialect dialect;
  RuleAnalysis analysis;
  std::string_view detects;  // what the rule looks for, one line
  std::string_view message;
  std::string_view why_it_matters;
  std::string_view evidence;
  std::string_view anti_pattern;
  std::string_view risk;
  std::string_view suggestion;
};

// Every rule, in the order the engine evaluates them; row i holds RuleId i.
const std::vector<RuleInfo>& rule_catalogue();
// The row of `id`.
const RuleInfo& rule_info(RuleId id);
// The rule whose id text is `text` (exactly, as findings carry it); nothing for any other text,
// such as a model's own rule ids.
std::optional<RuleId> rule_id_of(std::string_view text);

// Where a detector found a rule: the rule and the place in the query's text (line and column of
// the token that fires it). A detector may report a rule several times (the precise one once per
// statement that breaks it); a finding points at the first hit of its rule and lists them all.
struct RuleHit {
  RuleId rule;
  report::Position position;
  // Raises the finding to HIGH whatever the table's severity: a rule whose worst case is worse
  // than its usual one (PSQL_UNREVIEWABLE for \gexec).
  bool high = false;

  bool operator==(const RuleHit&) const = default;
};

// What a detector found in one query.
struct RuleHits {
  std::vector<RuleHit> hits;
  // The join count the join rules' texts show.
  std::size_t joins = 0;
  // Whether the query looks exploratory enough to suggest a LIMIT (not a rule: no finding).
  bool suggest_limit = false;
};

// What the run knows beyond the text (analyzer/context.h): which dialect and analysis a query is
// checked under, and whether to suggest a LIMIT.
struct Context;

// The rule engine's result for one query; lists in rule order.
struct StaticAnalysis {
  std::vector<report::Finding> findings;
  std::vector<std::string> anti_patterns;
  std::vector<std::string> risks;
  std::vector<std::string> suggestions;
  level::Level risk_level = level::Level::low;  // low, medium or high, from the points
};

// Walks the table in order; each rule that applies to the context's dialect and analysis and has a
// hit becomes a finding (with its texts, its first hit's position and, when it has several, every
// hit's position in text order as its locations) and adds its points to the risk level. The LIMIT
// suggestion, when asked for, follows the full-table-scan rule.
StaticAnalysis findings_from_hits(const RuleHits& hits, const Context& context);

}  // namespace marbleton::analyzer
