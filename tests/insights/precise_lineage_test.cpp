#include "insights/precise_lineage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "insights/explain.h"
#include "insights/lineage.h"

namespace marbleton::insights {
namespace {

TEST(ExtractLineageReportPrecise, Cases) {
  struct Case {
    std::string sql;
    LineageReport report;
  };
  const Case cases[] = {
      // Formatted joins with comments: each condition ends at the next join, and no comment is
      // glued to a projection, the filter or a condition.
      {"select o.id, -- the order\n       c.name as customer\nfrom orders o\n"
       "left join customers c\n    on c.id = o.customer_id -- match on customer\n"
       "left join regions r on r.id = c.region_id\nwhere o.total > 10 -- big ones\n",
       {{{"o.id", "orders.id"}, {"customer", "customers.name"}},
        {"orders.total > 10"},
        {"customers.id = orders.customer_id", "regions.id = customers.region_id"}}},
      // A join without its own condition takes none; USING keeps its list.
      {"select * from a cross join b join c using (id) join d on d.x = a.x",
       {{{"*", "*"}}, {}, {"(id)", "d.x = a.x"}}},
      // Comma joins: aliases of every item; the WHERE ends before GROUP BY.
      {"select n_name, sum(l_extendedprice) as revenue\nfrom customer c, orders o\n"
       "where c.id = o.cid\ngroup by n_name",
       {{{"n_name", "n_name"}, {"revenue", "sum(l_extendedprice)"}},
        {"customer.id = orders.cid"},
        {}}},
      // dbt: a chain of star selects reads the last body; commas in strings and calls are not
      // projection separators; implicit aliases.
      {"{{ config(materialized='table') }}\nwith src as (select * from {{ ref('raw') }}),\n"
       "final as (\n  select s.id, 'a, b' label, coalesce(s.x, 0) x from src s\n)\n"
       "select * from final",
       {{{"s.id", "src.id"}, {"label", "'a, b'"}, {"x", "coalesce(src.x, 0)"}}, {}, {}}},
      // A WHERE only in a comment, or a word containing "where", is no filter.
      {"select somewhere_flag from t -- where x = 1",
       {{{"somewhere_flag", "somewhere_flag"}}, {}, {}}},
      // The filter may be nested when the query has none of its own; LIMIT in a name stays.
      {"select * from (select * from t where credit_limit > 5) s",
       {{{"*", "*"}}, {"credit_limit > 5"}, {}}},
      {"select cast(x as int), a + b from t",
       {{{"cast(x as int)", "cast(x as int)"}, {"a + b", "a + b"}}, {}, {}}},
      {"SELECT DISTINCT O.id FROM orders O", {{{"O.id", "orders.id"}}, {}, {}}},
      // A table joined with itself keeps its aliases in conditions, where both name rows.
      {"select n1.x from nation n1 join nation n2 on n1.k = n2.k where n1.x = 'A' and n2.x = 'B'",
       {{{"n1.x", "nation.x"}}, {"n1.x = 'A' and n2.x = 'B'"}, {"n1.k = n2.k"}}},
      // Columns of a single derived table come from what it gives them.
      {"select s.a, b, c + 1 as d from (select t.x as a, y * 2 as b, c from t) as s",
       {{{"s.a", "t.x"}, {"b", "y * 2"}, {"d", "c + 1"}}, {}, {}}},
      {"create table t (id int)", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(extract_lineage_report_precise(c.sql), c.report);
  }
}

// A column of a derived table or a common table expression, read alone or next to tables, comes
// from what its select list gives it, also inside an expression; where the query does not say
// which item gives a name, or the item's columns are not known by name, it stays as written.
TEST(ExtractLineageReportPrecise, ColumnsOfDerivedTablesAndCommonTableExpressions) {
  struct Case {
    std::string sql;
    std::vector<ProjectionLineage> projections;
  };
  const Case cases[] = {
      // Unqualified, next to a table whose columns are not known (TPC-H Q15).
      {"with r as (select l_suppkey as supplier_no, sum(price) as total from lineitem group by "
       "l_suppkey) select s_name, total from supplier, r where s_suppkey = supplier_no",
       {{"s_name", "s_name"}, {"total", "sum(price)"}}},
      // Qualified by the expression's alias or name; inside an expression, in parentheses where
      // it is more than one operand and not a whole argument.
      {"with r as (select a + b as total from t) select s.x, q.total, total * 2 as d, r.k from s "
       "join r q on q.k = s.k",
       {{"s.x", "s.x"}, {"q.total", "a + b"}, {"d", "(a + b) * 2"}, {"r.k", "r.k"}}},
      {"select sum(volume) as rev, x.volume / 2 as half, max(x.volume, 1) as m from (select "
       "price * qty as volume from t) x",
       {{"rev", "sum(price * qty)"}, {"half", "(price * qty) / 2"}, {"m", "max(price * qty, 1)"}}},
      {"select count(distinct v), v from (select a || b as v from t) s group by v",
       {{"count(distinct v)", "count(distinct (a || b))"}, {"v", "a || b"}}},
      // Each body reads its own tables under its own aliases; a chain of expressions.
      {"with c as (select o.amount as amt from orders o) select o.id, c.amt from other o, c",
       {{"o.id", "other.id"}, {"c.amt", "orders.amount"}}},
      {"with a as (select x * 2 as y from t), b as (select y + 1 as z from a) select z from b, s",
       {{"z", "(x * 2) + 1"}}},
      // Column lists name the columns anew.
      {"with c (total) as (select sum(a) from t) select total from c, s", {{"total", "sum(a)"}}},
      {"select x, s.y from (select a, b + 1 from t) as s (x, y)", {{"x", "a"}, {"s.y", "b + 1"}}},
      // A name two items give, or one given twice, says nothing; a qualified one still does.
      {"with a as (select t.x from t), b as (select u.x from u) select x, a.x as ax from a, b",
       {{"x", "x"}, {"ax", "t.x"}}},
      {"select v from (select a as v, b as v from t) s", {{"v", "v"}}},
      // A union's columns come from every branch; a recursive expression ends.
      {"with c as (select a as v from t union all select b from u) select v from c, s",
       {{"v", "v"}}},
      {"with recursive r (n) as (select 1 union all select n + 1 from r) select n from r, t",
       {{"n", "n"}}},
      {"with c (x) as (select * from t) select x from c, s", {{"x", "x"}}},
      // Words of the expression's own syntax, a subquery's names and a field are left alone.
      {"select extract(year from date) as y, date '2020-01-01' as d2, cast(n as date) as c, "
       "interval '1' day as i from (select d as date, e as year, 1 as n, 2 as day from t) s",
       {{"y", "extract(year from d)"},
        {"d2", "date '2020-01-01'"},
        {"c", "cast(1 as date)"},
        {"i", "interval '1' day"}}},
      {"select (select max(v) from u) as m, v from (select a as v from t) s",
       {{"m", "(select max(v) from u)"}, {"v", "a"}}},
      {"select s.c.f, s.c from (select a as c from t) s", {{"s.c.f", "s.c.f"}, {"s.c", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(extract_lineage_report_precise(c.sql).projections, c.projections);
  }
}

// A wide expression read by many items, and a chain of expressions each reading the one before
// many times: the report is that of the query, no larger than a small multiple of it.
TEST(ExtractLineageReportPrecise, FollowedColumnsStayBounded) {
  const auto joined = [](std::size_t count, const auto& piece, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
      out += (k > 0 ? std::string(separator) : std::string()) + piece(k);
    }
    return out;
  };
  std::string wide =
      "with c as (select " +
      joined(
          1000,
          [](std::size_t k) { return "a" + std::to_string(k) + " + 1 as c" + std::to_string(k); },
          ", ") +
      " from t) select x1.c7, c5 from " +
      joined(
          20000, [](std::size_t k) { return "c x" + std::to_string(k); }, ", ");
  const LineageReport read_often = extract_lineage_report_precise(wide);
  // Every x names c: c5 is given by each, so by none in particular.
  EXPECT_EQ(read_often.projections,
            (std::vector<ProjectionLineage>{{"x1.c7", "a7 + 1"}, {"c5", "c5"}}));

  const auto twenty = [&](const char* name) {
    return joined(
        20, [&](std::size_t) { return std::string(name); }, " + ");
  };
  std::string chain = "with c0 as (select " + twenty("x") + " as y from t)";
  for (int k = 1; k <= 5; ++k) {
    chain += ", c" + std::to_string(k) + " as (select " + twenty("y") + " as y from c" +
             std::to_string(k - 1) + ")";
  }
  chain += " select y * 2 as z from c5, t";
  const LineageReport grown = extract_lineage_report_precise(chain);
  ASSERT_EQ(grown.projections.size(), 1U);
  EXPECT_LE(grown.projections.front().source.size(), 9 * chain.size() + (1U << 20));
}

// The faults of the text analysis that the precise one mends, side by side.
TEST(ExtractLineageReportPrecise, AgainstTheTextAnalysis) {
  struct Case {
    std::string sql;
    LineageReport text;
    LineageReport precise;
  };
  const Case cases[] = {
      {"select o.id, -- the order\n       c.name as customer\nfrom orders o\n"
       "left join customers c\n    on c.id = o.customer_id -- match on customer\n"
       "left join regions r on r.id = c.region_id\nwhere o.total > 10 -- big ones\n",
       {{{"o.id", "orders.id"}, {"customer", "-- the order customers.name"}},
        {"orders.total > 10 -- big ones"},
        {"customers.id = orders.customer_id -- match on customer left",
         "regions.id = customers.region_id"}},
       {{{"o.id", "orders.id"}, {"customer", "customers.name"}},
        {"orders.total > 10"},
        {"customers.id = orders.customer_id", "regions.id = customers.region_id"}}},
      {"select * from a cross join b join c using (id) join d on d.x = a.x",
       {{{"*", "*"}}, {}, {"d.x = a.x"}},
       {{{"*", "*"}}, {}, {"(id)", "d.x = a.x"}}},
      {"select 'a, b' as s, x from t -- where y = 1\n",
       {{{"'a", "'a"}, {"s", "b'"}, {"x", "x"}}, {"y = 1"}, {}},
       {{{"s", "'a, b'"}, {"x", "x"}}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(extract_lineage_report(c.sql), c.text);
    EXPECT_EQ(extract_lineage_report_precise(c.sql), c.precise);
  }
}

// The lineage of the TPC-H and TPC-DS queries of the accuracy corpus, checked by hand and kept
// with the bench: bench/accuracy/lineage/NAME.txt is the report of corpus/tpc/NAME.sql without
// its first line (the path).
TEST(ExtractLineageReportPrecise, TpcQueriesOfTheAccuracyBench) {
  namespace fs = std::filesystem;
  const fs::path bench = fs::path(MARBLETON_FIXTURES).parent_path().parent_path() / "bench";
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(bench / "accuracy" / "lineage")) {
    const auto read = [](const fs::path& path) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream out;
      out << in.rdbuf();
      return out.str();
    };
    const fs::path query =
        bench / "accuracy" / "corpus" / "tpc" / entry.path().stem().concat(".sql");
    const std::string report =
        render_lineage_text("q", extract_lineage_report_precise(read(query)), std::nullopt);
    EXPECT_EQ(report.substr(report.find('\n') + 1), read(entry.path())) << query.string();
    ++checked;
  }
  EXPECT_GE(checked, 12U);
}

// The precise reading lets an aggregate call have white space before its "(".
TEST(ExplainQueryPrecise, ReadsTheFormattedQuery) {
  const QueryExplanation explanation = explain_query(
      "-- revenue per customer\nSELECT c.email,\n       SUM (o.amount) AS total_amount\n"
      "FROM orders o\nJOIN customers c\n  ON o.cid = c.id\nLEFT JOIN refunds r\n"
      "  ON r.oid = o.id\nGROUP BY c.email",
      sql::Analysis::precise);
  EXPECT_EQ(explanation.meaning, "total amount per customer email");
  EXPECT_EQ(explanation.tables, (std::vector<std::string>{"orders", "customers", "refunds"}));
  EXPECT_EQ(explanation.joins,
            (std::vector<std::string>{"orders.cid = customers.id", "refunds.oid = orders.id"}));
  EXPECT_EQ(explanation.metrics, std::vector<std::string>{"SUM (orders.amount) AS total_amount"});
}

}  // namespace
}  // namespace marbleton::insights
