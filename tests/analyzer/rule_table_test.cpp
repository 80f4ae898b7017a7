#include "analyzer/rule_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/context.h"

namespace marbleton::analyzer {
namespace {

std::vector<std::string> ids(const StaticAnalysis& analysis) {
  std::vector<std::string> out;
  for (const auto& finding : analysis.findings) {
    out.push_back(finding.rule_id);
  }
  return out;
}

// The table is indexed by its ids, and an id's text reads back to the id; other texts, such as
// a model's own rule ids, are no rule of the table.
TEST(RuleTable, RowsAreIndexedByTheirIds) {
  const auto& table = rule_catalogue();
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(table[i].rule_id));
    EXPECT_EQ(static_cast<std::size_t>(table[i].id), i);
    EXPECT_EQ(&rule_info(table[i].id), &table[i]);
    EXPECT_EQ(rule_id_of(table[i].rule_id), table[i].id);
  }
  EXPECT_EQ(rule_id_of("select_star"), std::nullopt);
  EXPECT_EQ(rule_id_of("MODEL_SAYS_SO"), std::nullopt);
}

// Findings come in table order whatever the order of the hits, each at the first hit of its
// rule; rules outside the query's dialect or analysis are dropped; the LIMIT suggestion follows
// the full-table-scan rule.
TEST(RuleTable, FindingsFollowTheTableNotTheHits) {
  RuleHits hits;
  hits.joins = 2;
  hits.suggest_limit = true;
  hits.hits = {{RuleId::in_subquery, {3, 4}},
               {RuleId::athena_count_distinct, {1, 1}},
               {RuleId::unbounded_delete_update, {1, 1}},
               {RuleId::multiple_joins, {2, 5}},
               {RuleId::in_subquery, {1, 2}},
               {RuleId::select_star, {1, 8}}};

  const StaticAnalysis generic = findings_from_hits(hits, Context{});
  EXPECT_EQ(ids(generic),
            (std::vector<std::string>{"SELECT_STAR", "MULTIPLE_JOINS", "IN_SUBQUERY"}));
  EXPECT_EQ(generic.findings[2].position, (report::Position{3, 4}));
  // In the precise analysis a rule hit twice lists both places, the first its position; hit
  // once, `position` alone. The text analysis keeps the first place only.
  EXPECT_TRUE(generic.findings[2].locations.empty());
  const StaticAnalysis precise =
      findings_from_hits(hits, Context{true, Dialect::generic, Analysis::precise});
  EXPECT_EQ(precise.findings[2].position, (report::Position{3, 4}));
  EXPECT_EQ(precise.findings[2].locations, (std::vector<report::Position>{{3, 4}, {1, 2}}));
  EXPECT_TRUE(precise.findings[0].locations.empty());
  EXPECT_EQ(generic.findings[1].evidence, (std::vector<std::string>{"2 joins detected"}));
  // SELECT *, Multiple joins, the LIMIT suggestion, then IN (SELECT ...).
  ASSERT_EQ(generic.suggestions.size(), 4u);
  EXPECT_EQ(generic.suggestions[2], "Consider adding a LIMIT during ad hoc exploration");
  EXPECT_EQ(generic.risk_level, level::Level::medium);  // 2 + 1 + 0 points

  const StaticAnalysis all =
      findings_from_hits(hits, Context{false, Dialect::athena, Analysis::precise});
  EXPECT_EQ(ids(all),
            (std::vector<std::string>{"SELECT_STAR", "MULTIPLE_JOINS", "IN_SUBQUERY",
                                      "UNBOUNDED_DELETE_UPDATE", "ATHENA_COUNT_DISTINCT"}));
  EXPECT_EQ(all.suggestions.size(), 5u);  // one per finding, and no LIMIT suggestion unasked
  EXPECT_EQ(all.risk_level, level::Level::high);  // 2 + 1 + 0 + 3 + 0 points
}

}  // namespace
}  // namespace marbleton::analyzer
