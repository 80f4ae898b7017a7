#include "analyzer/rule_table.h"

#include <cstdlib>
#include <string>

namespace marbleton::analyzer {

namespace {

using report::Severity;

constexpr std::string_view kLimitSuggestion = "Consider adding a LIMIT during ad hoc exploration";

std::vector<RuleInfo> make_table() {
  return {
      {RuleId::select_star, "SELECT_STAR", Severity::high, 2, RuleDialect::generic,
       RuleAnalysis::both, "a bare * in a select list (SELECT *)", "SELECT *",
       "Select star reads unnecessary columns and usually increases scan cost", "SELECT *",
       "SELECT *", "SELECT * can scan unnecessary columns and increase cost",
       "Project only the columns you need"},
      {RuleId::wide_join_graph, "WIDE_JOIN_GRAPH", Severity::high, 2, RuleDialect::generic,
       RuleAnalysis::both, "three or more joins in one query", "{} joins",
       "Wide join graphs can create very large intermediate datasets", "{} joins detected",
       "{} joins", "Multiple joins can create large intermediate datasets",
       "Validate join cardinality and pre-aggregate before wide joins"},
      {RuleId::multiple_joins, "MULTIPLE_JOINS", Severity::medium, 1, RuleDialect::generic,
       RuleAnalysis::both, "two joins in one query", "Multiple joins",
       "Several joins can increase scan cost and shuffle volume", "{} joins detected",
       "Multiple joins", "Several joins can increase scan cost and shuffle volume",
       "Confirm each join is necessary and backed by selective predicates"},
      {RuleId::leading_wildcard_like, "LEADING_WILDCARD_LIKE", Severity::medium, 2,
       RuleDialect::generic, RuleAnalysis::both, "LIKE with a pattern that starts with %",
       "Leading wildcard LIKE", "Leading wildcard predicates are hard to prune efficiently",
       "LIKE '%...'", "Leading wildcard LIKE",
       "Leading wildcard LIKE predicates often prevent efficient pruning",
       "Avoid leading wildcards or use a search-specific index/system"},
      {RuleId::missing_where, "MISSING_WHERE", Severity::medium, 2, RuleDialect::generic,
       RuleAnalysis::both, "a query that reads or changes rows without a WHERE clause",
       "No WHERE clause", "Queries without selective predicates may scan entire tables",
       "No WHERE clause detected", "No WHERE clause",
       "No WHERE clause may trigger a full table scan",
       "Add selective predicates or a partition filter when possible"},
      {RuleId::full_table_scan_likely, "FULL_TABLE_SCAN_LIKELY", Severity::high, 2,
       RuleDialect::generic, RuleAnalysis::both,
       "a query shape with no selective filter, likely to scan whole tables",
       "Likely full table scan",
       "This query shape is likely to scan most rows and can materially increase cost",
       "No selective WHERE/partition pruning detected", "",
       "Likely full table scan due to missing selective filters",
       "Add selective predicates (or partition filters in Athena) before running at scale"},
      {RuleId::cross_join, "CROSS_JOIN", Severity::high, 3, RuleDialect::generic,
       RuleAnalysis::both, "an explicit CROSS JOIN", "CROSS JOIN",
       "Cartesian joins can explode row counts and query cost", "CROSS JOIN", "CROSS JOIN",
       "CROSS JOIN can explode row counts and query cost",
       "Replace CROSS JOIN with keyed joins unless a Cartesian product is intentional"},
      {RuleId::possible_cartesian_join, "POSSIBLE_CARTESIAN_JOIN", Severity::high, 3,
       RuleDialect::generic, RuleAnalysis::both, "a JOIN without an ON or USING condition",
       "JOIN without ON/USING",
       "A JOIN without a join condition can behave like a Cartesian product",
       "JOIN found but no ON/USING detected", "Possible Cartesian join",
       "JOIN without condition may multiply rows and query cost",
       "Add explicit ON/USING join predicates"},
      {RuleId::in_subquery, "IN_SUBQUERY", Severity::low, 0, RuleDialect::generic,
       RuleAnalysis::both, "IN (SELECT ...) subqueries", "IN (SELECT ...)",
       "IN subqueries can be less efficient than equivalent JOIN/EXISTS patterns",
       "IN (SELECT ...) detected", "", "", "Consider replacing IN subquery with JOIN or EXISTS"},
      {RuleId::unbounded_delete_update, "UNBOUNDED_DELETE_UPDATE", Severity::high, 3,
       RuleDialect::generic, RuleAnalysis::precise,
       "an UPDATE or DELETE statement without a WHERE clause", "UPDATE or DELETE without WHERE",
       "An UPDATE or DELETE without a WHERE clause changes every row of the table",
       "UPDATE/DELETE statement without a WHERE clause", "Unbounded UPDATE/DELETE",
       "UPDATE or DELETE without WHERE rewrites or removes the whole table",
       "Add a WHERE clause that selects the rows to change, or use TRUNCATE when that is the "
       "intent"},
      {RuleId::athena_missing_partition_filter, "ATHENA_MISSING_PARTITION_FILTER", Severity::medium,
       1, RuleDialect::athena, RuleAnalysis::both,
       "a WHERE clause with no partition or date predicate", "No obvious Athena partition filter",
       "Athena cost is tied to scanned bytes, so missing partition pruning can make queries much "
       "more expensive",
       "WHERE clause present but no obvious partition/date predicate detected", "",
       "Athena may scan more partitions than necessary without an obvious partition filter",
       "Add a partition-aligned predicate such as ds/date/year/month/day when available"},
      {RuleId::athena_order_by_without_limit, "ATHENA_ORDER_BY_WITHOUT_LIMIT", Severity::medium, 1,
       RuleDialect::athena, RuleAnalysis::both, "ORDER BY without LIMIT", "ORDER BY without LIMIT",
       "Athena may need a large global sort, which can be expensive on large datasets",
       "ORDER BY detected without LIMIT", "",
       "ORDER BY without LIMIT can force an expensive global sort in Athena",
       "Add LIMIT if you only need the top rows, or sort later in a downstream step"},
      {RuleId::athena_count_distinct, "ATHENA_COUNT_DISTINCT", Severity::low, 0,
       RuleDialect::athena, RuleAnalysis::both, "exact COUNT(DISTINCT ...)", "COUNT(DISTINCT ...)",
       "Exact distinct counts can be expensive in Athena on large datasets", "COUNT(DISTINCT", "",
       "", "Consider approx_distinct if an approximate answer is acceptable"},
  };
}

std::string with_count(std::string_view text, std::size_t count) {
  const std::size_t at = text.find("{}");
  if (at == std::string_view::npos) {
    return std::string(text);
  }
  std::string out(text.substr(0, at));
  out += std::to_string(count);
  out += text.substr(at + 2);
  return out;
}

bool applies(const RuleInfo& rule, const RuleScope& scope) {
  if (rule.dialect == RuleDialect::athena && !scope.athena) {
    return false;
  }
  return rule.analysis == RuleAnalysis::both || scope.precise;
}

level::Level risk_level_for(unsigned score) {
  if (score <= 1) {
    return level::Level::low;
  }
  if (score <= 4) {
    return level::Level::medium;
  }
  return level::Level::high;
}

}  // namespace

const std::vector<RuleInfo>& rule_catalogue() {
  static const std::vector<RuleInfo> table = [] {
    std::vector<RuleInfo> rows = make_table();
    // Row i holds RuleId i, so a rule's row is found by its id alone.
    if (rows.size() != kRuleCount) {
      std::abort();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (static_cast<std::size_t>(rows[i].id) != i) {
        std::abort();
      }
    }
    return rows;
  }();
  return table;
}

const RuleInfo& rule_info(RuleId id) {
  return rule_catalogue()[static_cast<std::size_t>(id)];
}

std::optional<RuleId> rule_id_of(std::string_view text) {
  for (const RuleInfo& rule : rule_catalogue()) {
    if (rule.rule_id == text) {
      return rule.id;
    }
  }
  return std::nullopt;
}

StaticAnalysis findings_from_hits(const RuleHits& hits, const RuleScope& scope) {
  StaticAnalysis analysis;
  unsigned score = 0;
  for (const RuleInfo& rule : rule_catalogue()) {
    if (applies(rule, scope)) {
      // Every hit of the rule is a place of its one finding, in the detector's order (text
      // order: the precise one hits a rule once per statement that breaks it); the finding
      // points at the first.
      std::vector<report::Position> places;
      for (const RuleHit& hit : hits.hits) {
        if (hit.rule == rule.id) {
          places.push_back(hit.position);
        }
      }
      if (!places.empty()) {
        report::Finding finding{std::string(rule.rule_id),
                                rule.severity,
                                with_count(rule.message, hits.joins),
                                std::string(rule.why_it_matters),
                                {with_count(rule.evidence, hits.joins)},
                                places.front()};
        // One place stays in `position` alone, as every filler writes it.
        if (places.size() > 1) {
          finding.locations = std::move(places);
        }
        analysis.findings.push_back(std::move(finding));
        if (!rule.anti_pattern.empty()) {
          analysis.anti_patterns.push_back(with_count(rule.anti_pattern, hits.joins));
        }
        if (!rule.risk.empty()) {
          analysis.risks.emplace_back(rule.risk);
        }
        if (!rule.suggestion.empty()) {
          analysis.suggestions.emplace_back(rule.suggestion);
        }
        score += rule.points;
      }
    }
    if (rule.id == RuleId::full_table_scan_likely && scope.suggest_limit_for_exploratory &&
        hits.suggest_limit) {
      analysis.suggestions.emplace_back(kLimitSuggestion);
    }
  }
  analysis.risk_level = risk_level_for(score);
  return analysis;
}

}  // namespace marbleton::analyzer
