// Odd and hostile inputs: every insight must return, and the lineage report must not grow
// beyond a small multiple of the query however the text is crafted.
#include <gtest/gtest.h>

#include "analyzer/simulate.h"
#include "insights/explain.h"
#include "insights/lineage.h"
#include "insights/tables.h"

namespace marbleton::insights {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out.append(piece);
  }
  return out;
}

std::size_t report_bytes(const LineageReport& report) {
  std::size_t bytes = 0;
  for (const auto& projection : report.projections) {
    bytes += projection.column.size() + projection.source.size();
  }
  for (const auto& filter : report.filters) {
    bytes += filter.size();
  }
  for (const auto& join : report.joins) {
    bytes += join.size();
  }
  return bytes;
}

TEST(InsightsOnOddInput, ReturnWithoutFailing) {
  const std::string inputs[] = {
      "",
      "with",
      "with ",
      "WITH a AS",
      repeat("(", 30000),
      repeat(")", 30000),
      "select " + repeat("(", 30000) + "x" + repeat(")", 30000) + " from t",
      "with " + repeat("a as (", 30000),
      "with a as (" + repeat("(", 30000) + " select 1",
      "with a (" + repeat("(", 30000) + " as (select 1) select 2",
      "WITH a AS (SELECT * FROM b), b AS (SELECT * FROM a) SELECT * FROM a",
      "/* never closed select * from t",
      "{{ never closed select * from t",
      "{% never closed",
      "-- no line feed",
      repeat("{{}}", 30000) + "select 1 from t",
      repeat("join ", 30000),
      repeat(" join x using", 30000),
      repeat("from ", 30000),
      repeat("where limit ", 30000),
      "S\xC3\x89LECT \xC3\xA9.x, caf\xC3\xA9 FROM t\xC3\xA0"
      "ble \xC3\xA9 WHERE \xC3\xA9.x",
      "select\xC2\xA0"
      "a\xE3\x80\x80"
      "from\xE2\x80\xA8t\xC2\xA0join\xC2\xA0u\xC2\xA0on\xC2\xA0"
      "a=b",
      std::string("select a\0b from t", 17),
      "\xFF\xFE select \xC3",
  };
  for (const std::string& sql : inputs) {
    SCOPED_TRACE(sql.substr(0, 60));
    const LineageReport report = extract_lineage_report(sql);
    EXPECT_LE(report_bytes(report), 9 * sql.size() + (1u << 20));
    extract_tables(sql);
    explain_query(sql);
    EXPECT_FALSE(analyzer::build_preview_sql(sql, 100).empty());
  }
}

// Each join finds its ON condition further on, and a "join " not preceded by a space does not end
// a condition, so every condition would run to the end of the text: quadratic output.
TEST(InsightsOnOddInput, OverlappingJoinConditionsStayBounded) {
  const std::string sql = "select a from t x join on 1" + repeat("xjoin on 1", 30000);
  const LineageReport report = extract_lineage_report(sql);
  ASSERT_FALSE(report.joins.empty());
  EXPECT_EQ(report.joins.front(), sql.substr(sql.find(" on ") + 4));
  EXPECT_LE(report_bytes(report), 9 * sql.size() + (1u << 20));
}

// A long table name behind a one-letter alias referenced many times.
TEST(InsightsOnOddInput, RewritingToLongTableNamesStaysBounded) {
  const std::string table(1 << 20, 't');
  const std::string sql =
      "select " + repeat("a.x, ", 30000) + "a.x from " + table + " a where a.y = 1 and a.z = 2";
  const LineageReport report = extract_lineage_report(sql);
  ASSERT_EQ(report.projections.size(), 30001u);
  EXPECT_EQ(report.projections.front().source, table + ".x");
  EXPECT_EQ(report.projections.back().source, "a.x");
  EXPECT_LE(report_bytes(report), 9 * sql.size() + (1u << 20));
}

}  // namespace
}  // namespace marbleton::insights
