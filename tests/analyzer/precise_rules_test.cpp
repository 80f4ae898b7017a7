#include "analyzer/precise_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/rules.h"
#include "analyzer/suppress.h"
#include "config/config.h"

namespace marbleton::analyzer {
namespace {

using Ids = std::vector<std::string>;

Context options_for(Analysis analysis, bool athena) {
  Context options;
  options.dialect = athena ? Dialect::athena : Dialect::generic;
  options.analysis = analysis;
  return options;
}

Ids rule_ids(const StaticAnalysis& analysis) {
  Ids ids;
  for (const auto& finding : analysis.findings) {
    ids.push_back(finding.rule_id);
  }
  return ids;
}

// The same query through both analyses: the text analysis keeps its documented blind spots,
// the precise one reads the SQL as written.
TEST(PreciseRules, TextAndPreciseSideBySide) {
  struct Case {
    std::string sql;
    bool athena;
    Ids text;
    Ids precise;
  };
  const Case cases[] = {
      // SELECT_STAR: a bare * anywhere in a select list, never in a comment or a call.
      {"select\n  *\nfrom t\nwhere x = 1", false, {}, {"SELECT_STAR"}},
      {"select distinct *, x from t where a = 1", false, {}, {"SELECT_STAR"}},
      {"select count(*) from t where a = 1", false, {}, {}},
      {"-- select * from t\nselect a from t where b = 1", false, {"SELECT_STAR"}, {}},
      // Joins: one per line, and comma lists.
      {"select a.x\nfrom a\njoin b on a.id = b.id\njoin c on b.id = c.id\njoin d on c.id = d.id\n"
       "where a.x = 1",
       false,
       {},
       {"WIDE_JOIN_GRAPH"}},
      {"select n from a, b, c where a.id = b.id and b.id = c.id", false, {}, {"MULTIPLE_JOINS"}},
      {"select n from a, b",
       false,
       {"MISSING_WHERE"},
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"select a from t join u on t.id = u.id join v where t.x = 1",
       false,
       {"MULTIPLE_JOINS"},
       {"MULTIPLE_JOINS", "POSSIBLE_CARTESIAN_JOIN"}},
      // CROSS JOIN UNNEST expands an array; a plain CROSS JOIN is still a Cartesian product.
      {"select x from t cross join unnest(t.arr) as x where t.d = 1", false, {"CROSS_JOIN"}, {}},
      {"select a from t cross join u where t.d = 1", false, {"CROSS_JOIN"}, {"CROSS_JOIN"}},
      // MISSING_WHERE: only statements that read or change rows; WHERE in a comment is no WHERE.
      {"create table t (a int);\nalter table t add column b int;", false, {"MISSING_WHERE"}, {}},
      {"{{ config(materialized='view') }}\n"
       "{{ dbt_utils.union_relations(relations=[ref('a'), ref('b')]) }}",
       false,
       {"MISSING_WHERE"},
       {}},
      {"", false, {"MISSING_WHERE"}, {}},
      {"select a from t -- where a = 1", false, {}, {"MISSING_WHERE"}},
      // LEADING_WILDCARD_LIKE and IN_SUBQUERY across line breaks, not in comments.
      {"select a from t where b = 1 -- and c like '%x'", false, {"LEADING_WILDCARD_LIKE"}, {}},
      {"select a from t where b like\n  '%x'", false, {}, {"LEADING_WILDCARD_LIKE"}},
      {"select a from t where b ilike '%x'", false, {}, {"LEADING_WILDCARD_LIKE"}},
      {"select a from t where b in (\n  select c from u where d = 1)", false, {}, {"IN_SUBQUERY"}},
      {"delete from t where id in (select id from u)", false, {"IN_SUBQUERY"}, {"IN_SUBQUERY"}},
      // Only the precise analysis can tell an UPDATE or DELETE without WHERE.
      {"update t set a = 1",
       false,
       {"MISSING_WHERE"},
       {"MISSING_WHERE", "UNBOUNDED_DELETE_UPDATE"}},
      {"delete from t\nwhere x = (select max(x) from t)", false, {}, {}},
      // Athena: partition predicates of any form; top-level ORDER BY only; COUNT ( DISTINCT.
      {"select a from t where dt between '2024-01-01' and '2024-01-31'",
       true,
       {"ATHENA_MISSING_PARTITION_FILTER"},
       {}},
      {"select a from t where date(event_date) >= date '2024-01-01'", true, {}, {}},
      {"select a from t where b = 1 -- ds = '2024'", true, {}, {"ATHENA_MISSING_PARTITION_FILTER"}},
      {"select a, rank() over (partition by b order by c) as r from t where ds = '1'",
       true,
       {"ATHENA_ORDER_BY_WITHOUT_LIMIT"},
       {}},
      {"select a from t where ds = '1' order by a",
       true,
       {"ATHENA_ORDER_BY_WITHOUT_LIMIT"},
       {"ATHENA_ORDER_BY_WITHOUT_LIMIT"}},
      {"select count( distinct a) from t where ds = '1'", true, {}, {"ATHENA_COUNT_DISTINCT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rule_ids(analyze_sql(c.sql, options_for(Analysis::text, c.athena))), c.text);
    EXPECT_EQ(rule_ids(analyze_sql(c.sql, options_for(Analysis::precise, c.athena))), c.precise);
  }
}

TEST(PreciseRules, FindingsCarryTheTriggeringTokensPosition) {
  const std::string sql =
      "-- daily report\n"
      "select\n"
      "  *\n"
      "from orders o\n"
      "join items i on i.order_id = o.id\n"
      "left join shops s on s.id = o.shop_id";
  const StaticAnalysis analysis = analyze_sql(sql, options_for(Analysis::precise, false));
  struct Expected {
    std::string rule_id;
    report::Position position;
  };
  const std::vector<Expected> expected = {{"SELECT_STAR", {3, 3}},
                                          {"MULTIPLE_JOINS", {5, 1}},
                                          {"MISSING_WHERE", {2, 1}},
                                          {"FULL_TABLE_SCAN_LIKELY", {4, 1}}};
  ASSERT_EQ(analysis.findings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(analysis.findings[i].rule_id, expected[i].rule_id);
    EXPECT_EQ(analysis.findings[i].position, expected[i].position) << expected[i].rule_id;
  }
  EXPECT_EQ(analysis.findings[1].evidence, std::vector<std::string>{"2 joins detected"});
  EXPECT_EQ(analysis.risk_level, level::Level::high);
}

TEST(PreciseRules, StatementsAreEvaluatedOneByOne) {
  // Each finding points at the first statement that breaks its rule; the join rules count the
  // widest statement.
  const std::string sql =
      "select a from t where x = 1;\n"
      "delete from u;\n"
      "select * from a join b on a.id = b.id join c on c.id = b.id;\n"
      "delete from v;";
  const StaticAnalysis analysis = analyze_sql(sql, options_for(Analysis::precise, false));
  EXPECT_EQ(rule_ids(analysis), (Ids{"SELECT_STAR", "MULTIPLE_JOINS", "MISSING_WHERE",
                                     "FULL_TABLE_SCAN_LIKELY", "UNBOUNDED_DELETE_UPDATE"}));
  EXPECT_EQ(analysis.findings[2].position, (report::Position{2, 1}));
  EXPECT_EQ(analysis.findings[4].position, (report::Position{2, 1}));
}

// One finding per rule, with a location per statement that breaks it (the first its position);
// the risk is the same however many statements break a rule. The text analysis reads the query
// as one and keeps one location.
TEST(PreciseRules, EveryOffendingStatementIsALocation) {
  const std::string sql =
      "select * from a where x = 1;\n"
      "delete from u;\n"
      "select a from t join u on t.id = u.id join v on v.id = u.id join w on w.id = v.id;\n"
      "select * from b where y = 2; delete from v;";
  const StaticAnalysis analysis = analyze_sql(sql, options_for(Analysis::precise, false));
  EXPECT_EQ(rule_ids(analysis), (Ids{"SELECT_STAR", "WIDE_JOIN_GRAPH", "MISSING_WHERE",
                                     "FULL_TABLE_SCAN_LIKELY", "UNBOUNDED_DELETE_UPDATE"}));
  using Places = std::vector<report::Position>;
  EXPECT_EQ(report::finding_locations(analysis.findings[0]), (Places{{1, 8}, {4, 8}}));
  EXPECT_EQ(report::finding_locations(analysis.findings[1]), (Places{{3, 17}}));
  EXPECT_EQ(report::finding_locations(analysis.findings[2]), (Places{{2, 1}, {3, 1}, {4, 30}}));
  EXPECT_EQ(report::finding_locations(analysis.findings[4]), (Places{{2, 1}, {4, 30}}));
  for (const report::Finding& finding : analysis.findings) {
    EXPECT_EQ(finding.position, report::finding_locations(finding).front()) << finding.rule_id;
  }
  const StaticAnalysis once =
      analyze_sql("select * from a where x = 1;\ndelete from u;\n" +
                      std::string("select a from t join u on t.id = u.id join v on v.id = u.id "
                                  "join w on w.id = v.id;"),
                  options_for(Analysis::precise, false));
  EXPECT_EQ(analysis.risk_level, once.risk_level);

  const StaticAnalysis text = analyze_sql(sql, options_for(Analysis::text, false));
  for (const report::Finding& finding : text.findings) {
    EXPECT_EQ(report::finding_locations(finding).size(), 1u) << finding.rule_id;
  }
}

// The text analysis points where its probe "select *" matched; the precise one at the star.
TEST(PreciseRules, BothAnalysesPlaceTheFinding) {
  const std::pair<Analysis, report::Position> cases[] = {{Analysis::text, {2, 1}},
                                                         {Analysis::precise, {2, 8}}};
  for (const auto& [analysis, position] : cases) {
    const StaticAnalysis result =
        analyze_sql("select a from t;\nselect *\nfrom t", options_for(analysis, false));
    ASSERT_FALSE(result.findings.empty());
    EXPECT_EQ(result.findings[0].rule_id, "SELECT_STAR");
    EXPECT_EQ(result.findings[0].position, position);
  }
}

TEST(PreciseRules, ExploratoryLimitSuggestion) {
  const std::string limit = "Consider adding a LIMIT during ad hoc exploration";
  auto suggests = [&](const std::string& sql) {
    const auto s = analyze_sql(sql, options_for(Analysis::precise, false)).suggestions;
    return std::find(s.begin(), s.end(), limit) != s.end();
  };
  EXPECT_TRUE(suggests("select a from t where b = 1"));
  EXPECT_FALSE(suggests("select a from t where b = 1 limit 5"));
  EXPECT_FALSE(suggests("select a from t group by a"));
  EXPECT_FALSE(suggests("create table x as select a from t"));
}

TEST(PreciseRules, PartitionColumnsFromOutsideTheQuery) {
  Context options = options_for(Analysis::precise, true);
  const std::string sql = "select a from t where region_code = 'x'";
  EXPECT_EQ(rule_ids(analyze_sql(sql, options)), (Ids{"ATHENA_MISSING_PARTITION_FILTER"}));
  const std::vector<std::string> columns = {"region_code"};
  options.partition_columns = columns;
  EXPECT_EQ(rule_ids(analyze_sql(sql, options)), Ids{});
}

TEST(PreciseRules, SuppressionMarkersAndRuleControlsStillApply) {
  const std::string sql =
      "-- marbleton: disable=SELECT_STAR\n"
      "select * from t join u";
  config::TessalineConfig config;
  config.rules.emplace();
  config.rules->insert({"POSSIBLE_CARTESIAN_JOIN", config::RuleControl{false, std::nullopt}});
  config.rules->insert({"MISSING_WHERE", config::RuleControl{std::nullopt, "low"}});
  Context options = options_for(Analysis::precise, false);
  options.rule_controls = &*config.rules;
  const report::SqlExplanation explanation = analyze_query(sql, options);
  Ids ids;
  for (const auto& finding : explanation.findings) {
    ids.push_back(finding.rule_id);
  }
  EXPECT_EQ(ids, (Ids{"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY"}));
  EXPECT_EQ(explanation.findings[0].severity, report::Severity::low);
}

TEST(PreciseRules, CatalogueMarksThePreciseOnlyRule) {
  const auto& catalogue = rule_catalogue();
  const auto it = std::find_if(catalogue.begin(), catalogue.end(), [](const RuleInfo& rule) {
    return rule.rule_id == "UNBOUNDED_DELETE_UPDATE";
  });
  ASSERT_NE(it, catalogue.end());
  EXPECT_EQ(it->analysis, RuleAnalysis::precise);
  EXPECT_EQ(it->severity, report::Severity::high);
  for (const RuleInfo& rule : catalogue) {
    if (rule.rule_id != "UNBOUNDED_DELETE_UPDATE") {
      EXPECT_EQ(rule.analysis, RuleAnalysis::both) << rule.rule_id;
    }
  }
}

TEST(PreciseRules, OddInputNeverFails) {
  const std::string inputs[] = {std::string(100000, '('),
                                std::string(100000, ')'),
                                "select * from t where (((",
                                "'unterminated",
                                "/* open",
                                "{{ open",
                                ";;;;",
                                std::string("\0\xff\xfe", 3),
                                "select $$ ; $$ from t; select [a from b"};
  for (const auto& sql : inputs) {
    const StaticAnalysis analysis = analyze_sql(sql, options_for(Analysis::precise, true));
    EXPECT_NE(analysis.risk_level, level::Level::unknown);
  }
}

}  // namespace
}  // namespace marbleton::analyzer
