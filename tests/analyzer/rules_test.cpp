#include "analyzer/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "sql/scan.h"
#include "text/text.h"

namespace marbleton::analyzer {
namespace {

using report::Finding;
using report::Severity;

constexpr const char* kLimitSuggestion = "Consider adding a LIMIT during ad hoc exploration";

// Everything a rule writes, as users see it.
struct RuleOutput {
  Finding finding;
  std::string anti_pattern;  // empty: none
  std::string risk;          // empty: none
  std::string suggestion;
};

// The texts of every rule; "{}" stands for the number of joins.
const std::map<std::string, RuleOutput>& rule_outputs() {
  static const std::map<std::string, RuleOutput> outputs = {
      {"SELECT_STAR",
       {{"SELECT_STAR",
         Severity::high,
         "SELECT *",
         "Select star reads unnecessary columns and usually increases scan cost",
         {"SELECT *"}},
        "SELECT *",
        "SELECT * can scan unnecessary columns and increase cost",
        "Project only the columns you need"}},
      {"WIDE_JOIN_GRAPH",
       {{"WIDE_JOIN_GRAPH",
         Severity::high,
         "{} joins",
         "Wide join graphs can create very large intermediate datasets",
         {"{} joins detected"}},
        "{} joins",
        "Multiple joins can create large intermediate datasets",
        "Validate join cardinality and pre-aggregate before wide joins"}},
      {"MULTIPLE_JOINS",
       {{"MULTIPLE_JOINS",
         Severity::medium,
         "Multiple joins",
         "Several joins can increase scan cost and shuffle volume",
         {"{} joins detected"}},
        "Multiple joins",
        "Several joins can increase scan cost and shuffle volume",
        "Confirm each join is necessary and backed by selective predicates"}},
      {"LEADING_WILDCARD_LIKE",
       {{"LEADING_WILDCARD_LIKE",
         Severity::medium,
         "Leading wildcard LIKE",
         "Leading wildcard predicates are hard to prune efficiently",
         {"LIKE '%...'"}},
        "Leading wildcard LIKE",
        "Leading wildcard LIKE predicates often prevent efficient pruning",
        "Avoid leading wildcards or use a search-specific index/system"}},
      {"MISSING_WHERE",
       {{"MISSING_WHERE",
         Severity::medium,
         "No WHERE clause",
         "Queries without selective predicates may scan entire tables",
         {"No WHERE clause detected"}},
        "No WHERE clause",
        "No WHERE clause may trigger a full table scan",
        "Add selective predicates or a partition filter when possible"}},
      {"FULL_TABLE_SCAN_LIKELY",
       {{"FULL_TABLE_SCAN_LIKELY",
         Severity::high,
         "Likely full table scan",
         "This query shape is likely to scan most rows and can materially increase cost",
         {"No selective WHERE/partition pruning detected"}},
        "",
        "Likely full table scan due to missing selective filters",
        "Add selective predicates (or partition filters in Athena) before running at scale"}},
      {"CROSS_JOIN",
       {{"CROSS_JOIN",
         Severity::high,
         "CROSS JOIN",
         "Cartesian joins can explode row counts and query cost",
         {"CROSS JOIN"}},
        "CROSS JOIN",
        "CROSS JOIN can explode row counts and query cost",
        "Replace CROSS JOIN with keyed joins unless a Cartesian product is intentional"}},
      {"POSSIBLE_CARTESIAN_JOIN",
       {{"POSSIBLE_CARTESIAN_JOIN",
         Severity::high,
         "JOIN without ON/USING",
         "A JOIN without a join condition can behave like a Cartesian product",
         {"JOIN found but no ON/USING detected"}},
        "Possible Cartesian join",
        "JOIN without condition may multiply rows and query cost",
        "Add explicit ON/USING join predicates"}},
      {"IN_SUBQUERY",
       {{"IN_SUBQUERY",
         Severity::low,
         "IN (SELECT ...)",
         "IN subqueries can be less efficient than equivalent JOIN/EXISTS patterns",
         {"IN (SELECT ...) detected"}},
        "",
        "",
        "Consider replacing IN subquery with JOIN or EXISTS"}},
      {"ATHENA_MISSING_PARTITION_FILTER",
       {{"ATHENA_MISSING_PARTITION_FILTER",
         Severity::medium,
         "No obvious Athena partition filter",
         "Athena cost is tied to scanned bytes, so missing partition pruning can make queries "
         "much more expensive",
         {"WHERE clause present but no obvious partition/date predicate detected"}},
        "",
        "Athena may scan more partitions than necessary without an obvious partition filter",
        "Add a partition-aligned predicate such as ds/date/year/month/day when available"}},
      {"ATHENA_ORDER_BY_WITHOUT_LIMIT",
       {{"ATHENA_ORDER_BY_WITHOUT_LIMIT",
         Severity::medium,
         "ORDER BY without LIMIT",
         "Athena may need a large global sort, which can be expensive on large datasets",
         {"ORDER BY detected without LIMIT"}},
        "",
        "ORDER BY without LIMIT can force an expensive global sort in Athena",
        "Add LIMIT if you only need the top rows, or sort later in a downstream step"}},
      {"ATHENA_COUNT_DISTINCT",
       {{"ATHENA_COUNT_DISTINCT",
         Severity::low,
         "COUNT(DISTINCT ...)",
         "Exact distinct counts can be expensive in Athena on large datasets",
         {"COUNT(DISTINCT"}},
        "",
        "",
        "Consider approx_distinct if an approximate answer is acceptable"}},
  };
  return outputs;
}

std::string fill(std::string text, std::size_t joins) {
  const auto at = text.find("{}");
  if (at != std::string::npos) {
    text.replace(at, 2, std::to_string(joins));
  }
  return text;
}

// Where `rule` points in `sql`, defined probe by probe on the lowered copy: the first match of
// the rule's probe (at the keyword after a leading space), the "order" of the first "order" "by"
// token pair, or the first token for a rule that fires on something missing.
report::Position reference_position(std::string_view sql, const std::string& rule) {
  const std::string lower = text::lower_ascii(sql);
  const auto first = [&](std::string_view probe, std::size_t keyword) {
    const std::size_t at = lower.find(probe);
    return at == std::string::npos ? at : at + keyword;
  };
  const std::vector<std::string_view> tokens = text::split_whitespace(lower);
  std::size_t at = tokens.empty() ? 0 : static_cast<std::size_t>(tokens[0].data() - lower.data());
  if (rule == "SELECT_STAR") {
    at = first("select *", 0);
  } else if (rule == "WIDE_JOIN_GRAPH" || rule == "MULTIPLE_JOINS" ||
             rule == "POSSIBLE_CARTESIAN_JOIN") {
    at = first(" join ", 1);
  } else if (rule == "LEADING_WILDCARD_LIKE") {
    at = first(" like '%", 1);
  } else if (rule == "FULL_TABLE_SCAN_LIKELY") {
    at = std::min(first(" join ", 1), first("select *", 0));
  } else if (rule == "CROSS_JOIN") {
    at = first("cross join", 0);
  } else if (rule == "IN_SUBQUERY") {
    at = std::min(first(" in (select", 1), first(" in (\nselect", 1));
  } else if (rule == "ATHENA_COUNT_DISTINCT") {
    at = first("count(distinct", 0);
  } else if (rule == "ATHENA_ORDER_BY_WITHOUT_LIMIT") {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i] == "order" && tokens[i + 1] == "by") {
        at = static_cast<std::size_t>(tokens[i].data() - lower.data());
        break;
      }
    }
  }
  const std::string_view before = std::string_view(sql).substr(0, at);
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  std::size_t characters = 0;
  for (const char c : before.substr(line_start)) {
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1,
          characters + 1};
}

// The analysis the rule engine must return, assembled from the rule texts above: the rules that
// fire in order, then the LIMIT suggestion at its place after FULL_TABLE_SCAN_LIKELY. Each
// finding points where reference_position says, in `sql`.
StaticAnalysis expected_analysis(std::string_view sql, const std::vector<std::string>& rule_ids,
                                 bool limit_suggestion, std::size_t joins,
                                 const std::string& risk_level) {
  static const std::vector<std::string> kBeforeLimit = {"SELECT_STAR",    "WIDE_JOIN_GRAPH",
                                                        "MULTIPLE_JOINS", "LEADING_WILDCARD_LIKE",
                                                        "MISSING_WHERE",  "FULL_TABLE_SCAN_LIKELY"};
  StaticAnalysis analysis;
  bool limit_added = false;
  for (const auto& id : rule_ids) {
    const bool before_limit =
        std::find(kBeforeLimit.begin(), kBeforeLimit.end(), id) != kBeforeLimit.end();
    if (limit_suggestion && !limit_added && !before_limit) {
      analysis.suggestions.push_back(kLimitSuggestion);
      limit_added = true;
    }
    const RuleOutput& output = rule_outputs().at(id);
    Finding finding = output.finding;
    finding.rule = rule_id_of(id);
    finding.message = fill(finding.message, joins);
    finding.evidence[0] = fill(finding.evidence[0], joins);
    finding.position = reference_position(sql, id);
    analysis.findings.push_back(finding);
    if (!output.anti_pattern.empty()) {
      analysis.anti_patterns.push_back(fill(output.anti_pattern, joins));
    }
    if (!output.risk.empty()) {
      analysis.risks.push_back(output.risk);
    }
    analysis.suggestions.push_back(output.suggestion);
  }
  if (limit_suggestion && !limit_added) {
    analysis.suggestions.push_back(kLimitSuggestion);
  }
  analysis.risk_level = *level::parse(risk_level);
  return analysis;
}

void expect_same(const StaticAnalysis& actual, const StaticAnalysis& expected) {
  EXPECT_EQ(actual.findings, expected.findings);
  EXPECT_EQ(actual.anti_patterns, expected.anti_patterns);
  EXPECT_EQ(actual.risks, expected.risks);
  EXPECT_EQ(actual.suggestions, expected.suggestions);
  EXPECT_EQ(actual.risk_level, expected.risk_level);
}

std::vector<std::string> rule_ids(const StaticAnalysis& analysis) {
  std::vector<std::string> ids;
  for (const auto& finding : analysis.findings) {
    ids.push_back(finding.rule_id);
  }
  return ids;
}

bool has_limit_suggestion(const StaticAnalysis& analysis) {
  return std::find(analysis.suggestions.begin(), analysis.suggestions.end(), kLimitSuggestion) !=
         analysis.suggestions.end();
}

constexpr Context kGeneric{true, Dialect::generic};
constexpr Context kAthena{true, Dialect::athena};

TEST(AnalyzeSql, SelectStarWithoutFilterFullRecord) {
  const StaticAnalysis analysis = analyze_sql("SELECT * FROM orders", kGeneric);
  ASSERT_EQ(analysis.findings.size(), 3u);
  EXPECT_EQ(analysis.findings[0],
            (Finding{"SELECT_STAR",
                     Severity::high,
                     "SELECT *",
                     "Select star reads unnecessary columns and usually increases scan cost",
                     {"SELECT *"},
                     {1, 1},
                     {},
                     RuleId::select_star}));
  EXPECT_EQ(analysis.findings[1],
            (Finding{"MISSING_WHERE",
                     Severity::medium,
                     "No WHERE clause",
                     "Queries without selective predicates may scan entire tables",
                     {"No WHERE clause detected"},
                     {1, 1},
                     {},
                     RuleId::missing_where}));
  EXPECT_EQ(analysis.findings[2],
            (Finding{"FULL_TABLE_SCAN_LIKELY",
                     Severity::high,
                     "Likely full table scan",
                     "This query shape is likely to scan most rows and can materially increase "
                     "cost",
                     {"No selective WHERE/partition pruning detected"},
                     {1, 1},
                     {},
                     RuleId::full_table_scan_likely}));
  EXPECT_EQ(analysis.anti_patterns, (std::vector<std::string>{"SELECT *", "No WHERE clause"}));
  EXPECT_EQ(analysis.risks,
            (std::vector<std::string>{"SELECT * can scan unnecessary columns and increase cost",
                                      "No WHERE clause may trigger a full table scan",
                                      "Likely full table scan due to missing selective filters"}));
  EXPECT_EQ(analysis.suggestions,
            (std::vector<std::string>{
                "Project only the columns you need",
                "Add selective predicates or a partition filter when possible",
                "Add selective predicates (or partition filters in Athena) before running at scale",
                "Consider adding a LIMIT during ad hoc exploration"}));
  EXPECT_EQ(analysis.risk_level, level::Level::high);
}

TEST(AnalyzeSql, RulesFireInOrderWithTheirTexts) {
  struct Case {
    std::string sql;
    Context options;
    std::vector<std::string> rules;
    bool limit_suggestion;
    std::size_t joins;  // fills "{}" in the join rules' texts
    std::string level;
  };
  const Case cases[] = {
      {"SELECT * FROM orders LIMIT 10",
       kGeneric,
       {"SELECT_STAR", "MISSING_WHERE"},
       false,
       0,
       "medium"},
      {"SELECT * FROM orders",
       {false, Dialect::generic},
       {"SELECT_STAR", "MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY"},
       false,
       0,
       "high"},
      {"select * from a join b on a.id = b.id where a.x = 1",
       kGeneric,
       {"SELECT_STAR"},
       false,
       1,
       "medium"},
      {"", kGeneric, {"MISSING_WHERE"}, false, 0, "medium"},
      {" \n\t ", kAthena, {"MISSING_WHERE"}, false, 0, "medium"},
      // Join keywords after line feeds are not counted: no join rule, no full-scan trigger.
      {"select a from t\njoin u\njoin v\njoin w", kGeneric, {"MISSING_WHERE"}, true, 0, "medium"},
      {"select a from t join u join v where x = 1",
       kGeneric,
       {"MULTIPLE_JOINS", "POSSIBLE_CARTESIAN_JOIN"},
       false,
       2,
       "medium"},
      {"select a from t JOIN u ON t.id = u.id JOIN v USING (id) join w on 1=1 where 1",
       kGeneric,
       {"WIDE_JOIN_GRAPH"},
       false,
       3,
       "medium"},
      {"select a from t join u join v join w join x",
       kGeneric,
       {"WIDE_JOIN_GRAPH", "MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"},
       false,
       4,
       "high"},
      // One shared space between two join keywords is one match.
      {"select a from t join join u where x",
       kGeneric,
       {"POSSIBLE_CARTESIAN_JOIN"},
       false,
       1,
       "medium"},
      {"select a from t CROSS JOIN u where x = 1", kGeneric, {"CROSS_JOIN"}, false, 1, "medium"},
      {"select a from t cross join\nu where x = 1", kGeneric, {"CROSS_JOIN"}, true, 0, "medium"},
      {"SELECT A FROM T JOIN U ON T.ID = U.ID WHERE X = 1", kGeneric, {}, false, 1, "low"},
      {"select a from t where name like '%x'",
       kGeneric,
       {"LEADING_WILDCARD_LIKE"},
       true,
       0,
       "medium"},
      {"select a from t where name like'%x'", kGeneric, {}, true, 0, "low"},
      {"select a from t where name like  '%x'", kGeneric, {}, true, 0, "low"},
      {"select a from t where name\tlike '%x'", kGeneric, {}, true, 0, "low"},
      {"select a from t where name like 'x%'", kGeneric, {}, true, 0, "low"},
      {"select a from t where(x = 1)", kGeneric, {"MISSING_WHERE"}, true, 0, "medium"},
      {"select a from t where id in (select id from u)", kGeneric, {"IN_SUBQUERY"}, true, 0, "low"},
      {"select a from t where id IN (\nSELECT id from u)",
       kGeneric,
       {"IN_SUBQUERY"},
       true,
       0,
       "low"},
      {"select a from t where id in ( select id from u)", kGeneric, {}, true, 0, "low"},
      {"select a from t where id in (\r\nselect id from u)", kGeneric, {}, true, 0, "low"},
      // The LIMIT suggestion needs a first token "select" and none of the blocking shapes.
      {"(select a from t where x)", kGeneric, {}, false, 0, "low"},
      {"select a from t where x group by a", kGeneric, {}, false, 0, "low"},
      {"select a from t where x group\n\tby a", kGeneric, {}, false, 0, "low"},
      {"select a from t where x groupby a", kGeneric, {}, true, 0, "low"},
      {"select a from t where x union select b from u where y", kGeneric, {}, false, 0, "low"},
      {"select a from t where x and y in (with)", kGeneric, {}, true, 0, "low"},
      {"select a from t where x and y = 'with'", kGeneric, {}, true, 0, "low"},
      {"select a from t where x with", kGeneric, {}, false, 0, "low"},
      {"select a from t where x; delete from t where y", kGeneric, {}, false, 0, "low"},
      {"insert into t select a from u where x", kGeneric, {}, false, 0, "low"},
      {"select a from t where x limit", kGeneric, {}, false, 0, "low"},
      // FULL_TABLE_SCAN_LIKELY needs a token "from".
      {"select * from(t)", kGeneric, {"SELECT_STAR", "MISSING_WHERE"}, true, 0, "medium"},
      // Letters outside ASCII are not folded.
      {"S\xC3\x89LECT * FROM t WHERE x", kGeneric, {}, false, 0, "low"},
      // Athena rules, and their silence in the generic dialect.
      {"select a from t where ds = '2024-01-01' order by a",
       kAthena,
       {"ATHENA_ORDER_BY_WITHOUT_LIMIT"},
       false,
       0,
       "low"},
      {"select a from t where ds='2024-01-01'",
       kAthena,
       {"ATHENA_MISSING_PARTITION_FILTER"},
       true,
       0,
       "low"},
      {"select a from t where dt = '2024-01-01'",
       kAthena,
       {"ATHENA_MISSING_PARTITION_FILTER"},
       true,
       0,
       "low"},
      {"select a from t where dt = '2024-01-01' order by a", kGeneric, {}, false, 0, "low"},
      {"select count(distinct a) from t where dt = 1 order by 1", kGeneric, {}, false, 0, "low"},
      {"select COUNT(DISTINCT a) from t where x_date = 1",
       kAthena,
       {"ATHENA_COUNT_DISTINCT"},
       true,
       0,
       "low"},
      {"select COUNT( DISTINCT a) from t where ds = 1", kAthena, {}, true, 0, "low"},
      {"select a from t where t.event_date = 1", kAthena, {}, true, 0, "low"},
      {"select a from t where\nds = 1",
       kAthena,
       {"ATHENA_MISSING_PARTITION_FILTER"},
       true,
       0,
       "low"},
      {"select a from t where YEAR = 2024 order by a limit 5", kAthena, {}, false, 0, "low"},
      {"select a from t where x = 1 and month = 2", kAthena, {}, true, 0, "low"},
      {"select a from t where x = 1 and day = 2", kAthena, {}, true, 0, "low"},
      {"select a from t where x = 1 and hour = 2", kAthena, {}, true, 0, "low"},
      {"select a from t where x = 1 and date = 2", kAthena, {}, true, 0, "low"},
      {"select a from t where x = 1 and partition_key = 2", kAthena, {}, true, 0, "low"},
      {"select a from t where x = 1 and t.partition_key = 2",
       kAthena,
       {"ATHENA_MISSING_PARTITION_FILTER"},
       true,
       0,
       "low"},
      {"select a from t order by a",
       kAthena,
       {"MISSING_WHERE", "ATHENA_ORDER_BY_WITHOUT_LIMIT"},
       false,
       0,
       "medium"},
      {"select * from a join b join c cross join d where x like '%y' and id in (select id from "
       "e) order by count(distinct z)",
       kAthena,
       {"SELECT_STAR", "WIDE_JOIN_GRAPH", "LEADING_WILDCARD_LIKE", "CROSS_JOIN", "IN_SUBQUERY",
        "ATHENA_MISSING_PARTITION_FILTER", "ATHENA_ORDER_BY_WITHOUT_LIMIT",
        "ATHENA_COUNT_DISTINCT"},
       false,
       3,
       "high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_same(analyze_sql(c.sql, c.options),
                expected_analysis(c.sql, c.rules, c.limit_suggestion, c.joins, c.level));
  }
}

TEST(AnalyzeSql, ScoreThresholds) {
  struct Case {
    std::string sql;
    std::string level;
  };
  const Case cases[] = {
      {"select a from t where x", "low"},                          // 0
      {"select a from t join u on 1 join v on 1 where x", "low"},  // 1
      {"select a from t where x like '%a'", "medium"},             // 2
      {"select a from t where x cross join u", "medium"},          // 3
      {"select * from t limit 1", "medium"},                       // 4
      {"select a from t where x like '%a' cross join u", "high"},  // 5
      {"select * from t join u on 1 join v on 1", "high"},         // 7
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(level::name(analyze_sql(c.sql, kGeneric).risk_level), c.level);
  }
}

// The rules as the toolkit defines them, one probe at a time: what the single-pass engine must
// agree with on any input.
struct ReferenceOutcome {
  std::vector<std::string> rules;
  bool limit_suggestion = false;
  std::size_t joins = 0;
  std::string level;
};

ReferenceOutcome reference_analysis(std::string_view sql, const Context& options) {
  const std::string lower = text::lower_ascii(sql);
  const std::size_t joins = text::count_matches(lower, " join ");
  const sql::Tokens tokens = sql::sql_tokens(lower);
  auto token = [&](std::string_view word) {
    return sql::has_token(tokens, word);
  };
  ReferenceOutcome out;
  out.joins = joins;
  unsigned score = 0;
  auto add = [&](const char* id, unsigned points) {
    out.rules.push_back(id);
    score += points;
  };
  if (text::contains(lower, "select *")) {
    add("SELECT_STAR", 2);
  }
  if (joins >= 3) {
    add("WIDE_JOIN_GRAPH", 2);
  }
  if (joins == 2) {
    add("MULTIPLE_JOINS", 1);
  }
  if (text::contains(lower, " like '%")) {
    add("LEADING_WILDCARD_LIKE", 2);
  }
  if (!token("where")) {
    add("MISSING_WHERE", 2);
  }
  if ((text::contains(lower, " join ") || text::contains(lower, "select *")) && token("from") &&
      !token("where") && !token("limit")) {
    add("FULL_TABLE_SCAN_LIKELY", 2);
  }
  out.limit_suggestion = options.suggest_limit_for_exploratory && !tokens.empty() &&
                         tokens[0] == "select" && joins == 0 &&
                         !sql::has_token_pair(tokens, "group", "by") &&
                         !sql::has_token_pair(tokens, "order", "by") && !token("union") &&
                         !token("with") && !token("insert") && !token("create") &&
                         !token("merge") && !token("update") && !token("delete") && !token("limit");
  if (text::contains(lower, "cross join")) {
    add("CROSS_JOIN", 3);
  }
  if (joins != 0 && !text::contains(lower, "cross join") && !token("on") && !token("using")) {
    add("POSSIBLE_CARTESIAN_JOIN", 3);
  }
  if (text::contains(lower, " in (select") || text::contains(lower, " in (\nselect")) {
    add("IN_SUBQUERY", 0);
  }
  if (options.dialect == Dialect::athena) {
    bool partition = false;
    for (const char* probe : {" ds ", " date ", "_date", " event_date", " created_date",
                              " partition_", " year ", " month ", " day ", " hour "}) {
      partition = partition || text::contains(lower, probe);
    }
    if (token("where") && !partition) {
      add("ATHENA_MISSING_PARTITION_FILTER", 1);
    }
    if (sql::has_token_pair(tokens, "order", "by") && !token("limit")) {
      add("ATHENA_ORDER_BY_WITHOUT_LIMIT", 1);
    }
    if (text::contains(lower, "count(distinct")) {
      add("ATHENA_COUNT_DISTINCT", 0);
    }
  }
  out.level = score <= 1 ? "low" : score <= 4 ? "medium" : "high";
  return out;
}

// Random texts built from the words, affixes and separators the probes care about, in every
// case, including multi-byte white space and pieces glued together without a separator.
std::string random_query(std::mt19937& random) {
  static const char* const kPieces[] = {"select",
                                        "SELECT",
                                        "Select",
                                        "*",
                                        "select *",
                                        "from",
                                        "FROM",
                                        "t",
                                        "a.id=b.id",
                                        "join",
                                        "JOIN",
                                        "Join",
                                        "cross",
                                        "CROSS",
                                        "xcross",
                                        "on",
                                        "ON",
                                        "using",
                                        "where",
                                        "WHERE",
                                        "where(",
                                        "like",
                                        "LIKE",
                                        "'%x'",
                                        "'%",
                                        "'x%'",
                                        "in",
                                        "IN",
                                        "(select",
                                        "(SELECT",
                                        "(",
                                        "count(distinct",
                                        "COUNT(DISTINCT",
                                        "count(",
                                        "ds",
                                        "DS",
                                        "ds=",
                                        "date",
                                        "_date",
                                        "event_date",
                                        "created_date",
                                        "partition_",
                                        "Partition_x",
                                        "year",
                                        "month",
                                        "day",
                                        "hour",
                                        "dt",
                                        "group",
                                        "by",
                                        "order",
                                        "BY",
                                        "limit",
                                        "LIMIT",
                                        "union",
                                        "with",
                                        "insert",
                                        "create",
                                        "merge",
                                        "update",
                                        "delete",
                                        "Delete",
                                        "xselect",
                                        "\xC3\x89",
                                        ",",
                                        ";",
                                        "--",
                                        "/*",
                                        "*/",
                                        "x",
                                        "selects",
                                        "joins",
                                        "onn"};
  static const char* const kSeparators[] = {
      " ",        " ",    " ", " ",        "  ",           "\t",
      "\n",       "\r\n", "",  "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8",
      "\xC2\x85", " \n"};
  std::string sql;
  const std::size_t pieces = random() % 40;
  for (std::size_t i = 0; i < pieces; ++i) {
    sql += kSeparators[random() % std::size(kSeparators)];
    sql += kPieces[random() % std::size(kPieces)];
  }
  if (random() % 2 == 0) {
    sql += kSeparators[random() % std::size(kSeparators)];
  }
  return sql;
}

TEST(AnalyzeSql, AgreesWithProbeByProbeDefinition) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string sql = random_query(random);
    for (const Context options : {Context{true, Dialect::generic}, Context{true, Dialect::athena},
                                  Context{false, Dialect::athena}}) {
      const ReferenceOutcome reference = reference_analysis(sql, options);
      const StaticAnalysis actual = analyze_sql(sql, options);
      const StaticAnalysis expected = expected_analysis(
          sql, reference.rules, reference.limit_suggestion, reference.joins, reference.level);
      ASSERT_EQ(rule_ids(actual), reference.rules) << "query: [" << sql << "]";
      ASSERT_EQ(has_limit_suggestion(actual), reference.limit_suggestion)
          << "query: [" << sql << "]";
      ASSERT_EQ(actual.findings, expected.findings) << "query: [" << sql << "]";
      ASSERT_EQ(actual.anti_patterns, expected.anti_patterns) << "query: [" << sql << "]";
      ASSERT_EQ(actual.risks, expected.risks) << "query: [" << sql << "]";
      ASSERT_EQ(actual.suggestions, expected.suggestions) << "query: [" << sql << "]";
      ASSERT_EQ(level::name(actual.risk_level), reference.level) << "query: [" << sql << "]";
    }
  }
}

TEST(AnalyzeSql, LongQueriesCrossTheWideScanBoundaries) {
  // Tokens and white-space runs of every length around the sixteen-byte steps of the scan.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string filler(pad, 'x');
    const std::string spaces(pad + 1, ' ');
    const std::string sql = "select" + spaces + filler + " from t" + spaces + "join u" +
                            "\xE3\x80\x80" + filler + "where" + "\xC2\xA0" + filler + " join " +
                            filler + "\xE2\x80\xA8on";
    SCOPED_TRACE(sql);
    const ReferenceOutcome reference = reference_analysis(sql, kAthena);
    const StaticAnalysis actual = analyze_sql(sql, kAthena);
    EXPECT_EQ(rule_ids(actual), reference.rules);
    EXPECT_EQ(has_limit_suggestion(actual), reference.limit_suggestion);
    EXPECT_EQ(level::name(actual.risk_level), reference.level);
  }
}

TEST(StaticExplanation, SummaryConfidenceAndCopies) {
  const StaticAnalysis none = analyze_sql("select a from t where x = 1 limit 5", kGeneric);
  const report::SqlExplanation quiet = static_explanation(none);
  report::SqlExplanation expected_quiet;
  expected_quiet.summary = "Static analysis found no obvious anti-patterns.";
  expected_quiet.estimated_cost_impact = "low";
  expected_quiet.confidence = "high";
  EXPECT_EQ(quiet, expected_quiet);

  const StaticAnalysis two = analyze_sql("SELECT * FROM orders LIMIT 10", kGeneric);
  const report::SqlExplanation loud = static_explanation(two);
  report::SqlExplanation expected_loud;
  expected_loud.summary = "Static analysis found 2 structured finding(s).";
  expected_loud.risks = two.risks;
  expected_loud.suggestions = two.suggestions;
  expected_loud.anti_patterns = two.anti_patterns;
  expected_loud.findings = two.findings;
  expected_loud.estimated_cost_impact = "medium";
  expected_loud.confidence = "medium";
  EXPECT_EQ(loud, expected_loud);
}

config::TessalineConfig with_rules(std::unordered_map<std::string, config::RuleControl> rules) {
  config::TessalineConfig config;
  config.rules = std::move(rules);
  return config;
}

std::vector<std::pair<std::string, Severity>> finding_levels(
    const report::SqlExplanation& explanation) {
  std::vector<std::pair<std::string, Severity>> out;
  for (const auto& finding : explanation.findings) {
    out.emplace_back(finding.rule_id, finding.severity);
  }
  return out;
}

TEST(ApplyRuleControls, Cases) {
  using Levels = std::vector<std::pair<std::string, Severity>>;
  using Texts = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string sql;
    config::TessalineConfig config;
    Levels findings;
    Texts anti_patterns;
    std::string cost;
  };
  const std::string star_only = "select * from t where x";
  const std::string cartesian = "select a from t join u where x";
  const Case cases[] = {
      {"no rules table leaves everything",
       star_only,
       {},
       {{"SELECT_STAR", Severity::high}},
       {"SELECT *"},
       "medium"},
      {"an empty table still recomputes the cost",
       star_only,
       with_rules({}),
       {{"SELECT_STAR", Severity::high}},
       {"SELECT *"},
       "high"},
      {"disabling removes the finding and its equal anti-pattern",
       star_only,
       with_rules({{"SELECT_STAR", {false, std::nullopt}}}),
       {},
       {},
       "low"},
      {"a differing label stays",
       cartesian,
       with_rules({{"POSSIBLE_CARTESIAN_JOIN", {false, std::nullopt}}}),
       {},
       {"Possible Cartesian join"},
       "low"},
      {"enabled true or absent keeps the finding",
       star_only,
       with_rules({{"SELECT_STAR", {true, std::nullopt}}, {"OTHER", {std::nullopt, "low"}}}),
       {{"SELECT_STAR", Severity::high}},
       {"SELECT *"},
       "high"},
      {"rule ids match exactly",
       star_only,
       with_rules({{"select_star", {false, "low"}}}),
       {{"SELECT_STAR", Severity::high}},
       {"SELECT *"},
       "high"},
      {"severity override",
       star_only,
       with_rules({{"SELECT_STAR", {std::nullopt, "low"}}}),
       {{"SELECT_STAR", Severity::low}},
       {"SELECT *"},
       "low"},
      {"override to medium",
       star_only,
       with_rules({{"SELECT_STAR", {true, "medium"}}}),
       {{"SELECT_STAR", Severity::medium}},
       {"SELECT *"},
       "medium"},
      {"unknown severity texts are ignored",
       cartesian,
       with_rules({{"POSSIBLE_CARTESIAN_JOIN", {std::nullopt, "Low"}},
                   {"MISSING_WHERE", {std::nullopt, " low"}}}),
       {{"POSSIBLE_CARTESIAN_JOIN", Severity::high}},
       {"Possible Cartesian join"},
       "high"},
      {"unknown is not an accepted override",
       star_only,
       with_rules({{"SELECT_STAR", {std::nullopt, "unknown"}}}),
       {{"SELECT_STAR", Severity::high}},
       {"SELECT *"},
       "high"},
      {"disabled wins over a severity",
       star_only,
       with_rules({{"SELECT_STAR", {false, "low"}}}),
       {},
       {},
       "low"},
      {"raise a low finding",
       "select a from t where id in (select b from u)",
       with_rules({{"IN_SUBQUERY", {std::nullopt, "high"}}}),
       {{"IN_SUBQUERY", Severity::high}},
       {},
       "high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    report::SqlExplanation explanation = static_explanation(analyze_sql(c.sql, kGeneric));
    const report::SqlExplanation before = explanation;
    apply_rule_controls(explanation, c.config);
    EXPECT_EQ(finding_levels(explanation), c.findings);
    EXPECT_EQ(explanation.anti_patterns, c.anti_patterns);
    EXPECT_EQ(explanation.estimated_cost_impact, c.cost);
    // Everything else stays as it was, risks and suggestions of removed rules included.
    EXPECT_EQ(explanation.summary, before.summary);
    EXPECT_EQ(explanation.risks, before.risks);
    EXPECT_EQ(explanation.suggestions, before.suggestions);
    EXPECT_EQ(explanation.confidence, before.confidence);
  }
}

TEST(ApplyRuleControls, ReplacesAModelsCostAndKeepsUnknownSeverities) {
  report::SqlExplanation explanation;
  explanation.findings = {{"MODEL_RULE", Severity::unknown, "m", "w", {"e"}},
                          {"SELECT_STAR", Severity::high, "SELECT *", "w", {"e"}}};
  explanation.anti_patterns = {"SELECT *", "SELECT *", "other"};
  explanation.estimated_cost_impact = "very high";
  apply_rule_controls(explanation, with_rules({{"SELECT_STAR", {false, std::nullopt}}}));
  ASSERT_EQ(explanation.findings.size(), 1u);
  EXPECT_EQ(explanation.findings[0].rule_id, "MODEL_RULE");
  EXPECT_EQ(explanation.anti_patterns, (std::vector<std::string>{"other"}));
  EXPECT_EQ(explanation.estimated_cost_impact, "low");
}

// A model can send thousands of findings of a disabled rule; each message goes from the
// anti-patterns wherever it stands and however often, and the others keep their order.
TEST(ApplyRuleControls, ManyDisabledFindingsTakeEveryEqualAntiPattern) {
  report::SqlExplanation explanation;
  std::vector<std::string> kept_patterns;
  for (int i = 0; i < 2000; ++i) {
    const std::string message = "scan " + std::to_string(i);
    explanation.findings.push_back({"FULL_TABLE_SCAN_LIKELY", Severity::high, message, "w", {}});
    explanation.anti_patterns.push_back("kept " + std::to_string(i));
    kept_patterns.push_back("kept " + std::to_string(i));
    explanation.anti_patterns.push_back(message);
    if (i % 2 == 0) {
      explanation.anti_patterns.push_back(message);
    }
  }
  explanation.findings.push_back({"SELECT_STAR", Severity::medium, "kept 7", "w", {}});
  apply_rule_controls(explanation, with_rules({{"FULL_TABLE_SCAN_LIKELY", {false, std::nullopt}}}));
  EXPECT_EQ(finding_levels(explanation),
            (std::vector<std::pair<std::string, Severity>>{{"SELECT_STAR", Severity::medium}}));
  EXPECT_EQ(explanation.anti_patterns, kept_patterns);
  EXPECT_EQ(explanation.estimated_cost_impact, "medium");
}

}  // namespace
}  // namespace marbleton::analyzer
