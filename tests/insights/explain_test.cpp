#include "insights/explain.h"

#include <gtest/gtest.h>

namespace marbleton::insights {
namespace {

TEST(ExplainQuery, Cases) {
  struct Case {
    std::string sql;
    QueryExplanation explanation;
  };
  const Case cases[] = {
      {"SELECT c.email, SUM(o.amount) AS total_amount FROM orders o JOIN customers c ON o.cid = "
       "c.id",
       {"total amount per customer email",
        {"orders", "customers"},
        {"orders.cid = customers.id"},
        {"SUM(orders.amount) AS total_amount"}}},
      {"SELECT o.created_at, COUNT(*) FROM orders o",
       {"COUNT(*) per date", {"orders"}, {}, {"COUNT(*)"}}},
      {"SELECT region, day, COUNT(*) AS n FROM t",
       {"n per region and day", {"t"}, {}, {"COUNT(*) AS n"}}},
      {"SELECT region, day, store_id, COUNT(*) AS n, max(x) FROM t",
       {"n per region, day, and store", {"t"}, {}, {"COUNT(*) AS n", "max(x)"}}},
      {"SELECT SUM(x) AS s FROM t", {"s total", {"t"}, {}, {"SUM(x) AS s"}}},
      {"SELECT * FROM t", {"rows from t", {"t"}, {}, {}}},
      {"SELECT * FROM a JOIN b USING (id)", {"rows from a, b", {"a", "b"}, {"(id)"}, {}}},
      {"SELECT 1", {"query result", {}, {}, {}}},
      {"", {"query result", {}, {}, {}}},
      // A space before the parenthesis hides the aggregate.
      {"SELECT SUM (x) AS s FROM t", {"rows from t", {"t"}, {}, {}}},
      // Empty dimension labels are left out.
      {"SELECT _id, count(*) AS n FROM t", {"n total", {"t"}, {}, {"count(*) AS n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(explain_query(c.sql), c.explanation);
    // The report written without the record is the record's report.
    std::string written;
    write_query_explanation_of(c.sql, [&](std::string_view piece) { written.append(piece); });
    EXPECT_EQ(written, render_query_explanation(c.explanation));
  }
}

TEST(HumanizeColumn, Cases) {
  struct Case {
    std::string column;
    std::string words;
  };
  const Case cases[] = {
      {"customer_id", "customer"},
      {"t.\"Total_Amount\"", "Total Amount"},
      {"created_at", "created at"},
      {" `'x_y'` ", "x y"},
      {"'\"q\"'", "\"q\""},
      {"_id", ""},
      {"id", "id"},
      {"a.b.c_id", "c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(humanize_column(c.column), c.words);
  }
}

TEST(DimensionLabel, Cases) {
  struct Case {
    ProjectionLineage projection;
    std::string label;
  };
  const Case cases[] = {
      {{"region", "stores.region"}, "region"},
      {{"c.email", "customers.email"}, "customer email"},
      {{"id", "categories.id"}, "category id"},
      {{"id", "address.id"}, "addres id"},
      {{"id", "s.id"}, "s id"},
      {{"id", "id"}, "id"},
      {{"created_at", "orders.created_at"}, "date"},
      {{"date", "events.event_date"}, "date"},
      {{"date", "events.date"}, "date"},
      {{"email", "lower(users.contact_email_id)"}, "user contact email"},
      {{"id", "1.5 + t.x"}, "1 5"},
      {{"created_at", "t.Created_At"}, "t Created At"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projection.column + " <- " + c.projection.source);
    EXPECT_EQ(dimension_label(c.projection), c.label);
  }
}

TEST(RenderQueryExplanation, Cases) {
  EXPECT_EQ(render_query_explanation({"query result", {}, {}, {}}),
            "Query explanation\nMeaning: query result\nTables: unknown\nJoin: none\n"
            "Aggregation: none\n");
  EXPECT_EQ(render_query_explanation({"m", {"a", "b"}, {"x = y", "(id)"}, {"SUM(v) AS s", "n"}}),
            "Query explanation\nMeaning: m\nTables: a, b\nJoin: x = y; (id)\n"
            "Aggregation: SUM(v) AS s, n\n");
}

}  // namespace
}  // namespace marbleton::insights
