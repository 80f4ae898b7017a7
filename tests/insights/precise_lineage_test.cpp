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

TEST(ExplainQueryPrecise, ReadsTheFormattedQuery) {
  const QueryExplanation explanation = explain_query_precise(
      "-- revenue per customer\nSELECT c.email,\n       SUM (o.amount) AS total_amount\n"
      "FROM orders o\nJOIN customers c\n  ON o.cid = c.id\nLEFT JOIN refunds r\n"
      "  ON r.oid = o.id\nGROUP BY c.email");
  EXPECT_EQ(explanation.meaning, "total amount per customer email");
  EXPECT_EQ(explanation.tables, (std::vector<std::string>{"orders", "customers", "refunds"}));
  EXPECT_EQ(explanation.joins,
            (std::vector<std::string>{"orders.cid = customers.id", "refunds.oid = orders.id"}));
  EXPECT_EQ(explanation.metrics, std::vector<std::string>{"SUM (orders.amount) AS total_amount"});
}

}  // namespace
}  // namespace marbleton::insights
