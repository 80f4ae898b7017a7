#include "sql/statements.h"

#include <gtest/gtest.h>

namespace marbleton::sql {
namespace {

std::uint64_t only_hash(std::string_view sql) {
  const auto spans = statement_spans(sql);
  EXPECT_EQ(spans.size(), 1u) << sql;
  return spans.empty() ? 0 : spans[0].hash;
}

TEST(StatementSpans, HashIgnoresCommentsWhiteSpaceAndTheCaseOfWords) {
  const std::uint64_t plain = only_hash("select * from orders where id = 1");
  for (const char* same : {"SELECT *\n  FROM Orders -- all\n WHERE id=1;",
                           "/* lead */ select * from orders where id = 1 ;",
                           "select\t*\r\nfrom orders where id = 1;  -- trailing"}) {
    EXPECT_EQ(only_hash(same), plain) << same;
  }
  // Literals and quoted names keep their case; another token is another statement.
  for (const char* other :
       {"select * from orders where id = 2", "select * from \"Orders\" where id = 1",
        "select * from orders where name = 'X'"}) {
    EXPECT_NE(only_hash(other), plain) << other;
  }
  EXPECT_NE(only_hash("select 'a' from t"), only_hash("select 'A' from t"));
}

TEST(StatementSpans, PlacesAndTheStatementAtAPoint) {
  const std::string_view sql = "-- head\nselect 1;\n\n  select 2; -- note\n;select 3";
  const auto spans = statement_spans(sql);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].start, (TextPoint{2, 1}));
  EXPECT_EQ(spans[0].end, (TextPoint{2, 9}));
  EXPECT_EQ(spans[1].start, (TextPoint{4, 3}));
  EXPECT_EQ(spans[2].start, (TextPoint{5, 2}));
  EXPECT_EQ(sql.substr(spans[1].start_offset, spans[1].end_offset - spans[1].start_offset),
            "select 2;");
  EXPECT_EQ(statement_at(spans, {1, 1}), 0u);
  EXPECT_EQ(statement_at(spans, {2, 9}), 0u);
  EXPECT_EQ(statement_at(spans, {3, 1}), 1u);
  EXPECT_EQ(statement_at(spans, {4, 12}), 2u);
  EXPECT_EQ(statement_at(spans, {9, 1}), 2u);
  EXPECT_EQ(statement_at({}, {1, 1}), 0u);
  EXPECT_TRUE(statement_spans("-- only a comment\n;;").empty());
}

}  // namespace
}  // namespace marbleton::sql
