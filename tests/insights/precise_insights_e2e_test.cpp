// The insight commands under both analyses, run as a user would on realistic files: the built
// binary, exact standard output and standard error, exit status.
#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton {
namespace {

using testing::fixture_path;
using testing::run_marbleton;
using testing::TempDir;

std::string precise_fixture(const std::string& name) {
  return fixture_path("insights/precise/" + name).string();
}

void expect_output(const std::vector<std::string>& args, const std::string& out) {
  std::string command;
  for (const std::string& arg : args) {
    command += " " + arg;
  }
  SCOPED_TRACE(command);
  const testing::RunResult result = run_marbleton(args);
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(PreciseInsightsE2e, TablesUnderBothAnalyses) {
  struct Case {
    std::string file;
    std::string text;
    std::string precise;
  };
  const Case cases[] = {
      // TPC-H Q5: six tables in a comma-separated FROM list.
      {"tpch_q05.sql", "Tables used:\n- customer\n",
       "Tables used:\n- customer\n- orders\n- lineitem\n- supplier\n- nation\n- region\n"},
      // dbt: import CTEs over ref(); the CTE names and "{{" are not tables.
      {"dbt_customers.sql",
       "Tables used:\n- {{\n- orders\n- payments\n- customers\n- customer_orders\n"
       "- customer_payments\n- final\n",
       "Tables used:\n- stg_customers\n- stg_orders\n- stg_payments\n"},
      // BigQuery: backticks, UNNEST, a commented-out join, EXTRACT(... FROM ...).
      {"bigquery_items.sql",
       "Tables used:\n- the\n- `analytics-prod.archive.events`\n"
       "- `analytics-prod.ga4_export.events_20240101`\n- unnest(e.items\n"
       "- `analytics-prod.ref.items`\n- e.event_date\n",
       "Tables used:\n- analytics-prod.ga4_export.events_20240101\n- analytics-prod.ref.items\n"},
      // A migration: the tables written count too.
      {"migration.sql", "Tables used:\n- legacy_notes\n- customer_notes\n",
       "Tables used:\n- customer_notes\n- customers\n- legacy_notes\n"},
  };
  for (const auto& c : cases) {
    expect_output({"tables", precise_fixture(c.file)}, c.text);
    expect_output({"--analysis", "text", "tables", precise_fixture(c.file)}, c.text);
    expect_output({"--analysis", "precise", "tables", precise_fixture(c.file)}, c.precise);
  }
}

TEST(PreciseInsightsE2e, LineageExplainAndPreview) {
  const std::string items = precise_fixture("bigquery_items.sql");
  expect_output(
      {"--analysis", "precise", "lineage", items},
      items +
          "\nProjections:\ne.event_date\n"
          " \xE2\x94\x94\xE2\x94\x80 analytics-prod.ga4_export.events_20240101.event_date\n"
          "item.item_id\n \xE2\x94\x94\xE2\x94\x80 item.item_id\n"
          "origin\n \xE2\x94\x94\xE2\x94\x80 'from web'\n"
          "Filters:\n \xE2\x94\x94\xE2\x94\x80 "
          "analytics-prod.ga4_export.events_20240101.event_name = 'purchase' AND "
          "EXTRACT(YEAR FROM analytics-prod.ga4_export.events_20240101.event_date) = "
          "2024\n"
          "Joins:\n \xE2\x94\x94\xE2\x94\x80 analytics-prod.ref.items.item_id = "
          "item.item_id\n");
  const std::string q5 = precise_fixture("tpch_q05.sql");
  expect_output({"--analysis", "precise", "explain", q5},
                "Query explanation\nMeaning: revenue per n name\n"
                "Tables: customer, orders, lineitem, supplier, nation, region\nJoin: none\n"
                "Aggregation: sum(l_extendedprice * (1 - l_discount)) AS revenue\n");
  // The query starts with a comment: the text analysis wraps it, the precise one sees a SELECT.
  const testing::RunResult preview = run_marbleton({"--analysis", "precise", "simulate", q5});
  EXPECT_TRUE(preview.out.starts_with("-- local supplier volume\nselect\n")) << preview.out;
  EXPECT_TRUE(preview.out.ends_with("\trevenue desc\nLIMIT 100;\n")) << preview.out;
  EXPECT_EQ(preview.status, 0);
}

TEST(PreciseInsightsE2e, ScanEstimateCountsEveryTable) {
  const std::string stats = precise_fixture("tpch_stats.json");
  const std::string q5 = precise_fixture("tpch_q05.sql");
  const std::string head = q5 +
                           "\nRisk score: LOW\n\nReasons:\n"
                           "- No high-confidence anti-patterns detected by static rules\n\n";
  expect_output({"--stats-file", stats, "risk", q5}, head + "Estimated scan: 0.70 TB\n");
  // 0.7 of customer, orders, lineitem, supplier, nation and region together. The findings are
  // the precise rules' business; only the estimate is looked at here.
  const testing::RunResult precise =
      run_marbleton({"--analysis", "precise", "--stats-file", stats, "risk", q5});
  EXPECT_TRUE(precise.out.ends_with("\nEstimated scan: 5.60 TB\n")) << precise.out;
  EXPECT_EQ(precise.status, 0);
}

TEST(PreciseInsightsE2e, ConfigurationChoosesTheAnalysisAndTheFlagWins) {
  TempDir dir;
  dir.write("marbleton.toml", "analysis = \"precise\"\n");
  const std::string q5 = precise_fixture("tpch_q05.sql");
  testing::RunOptions options;
  options.cwd = dir.path();
  const testing::RunResult configured = run_marbleton({"tables", q5}, options);
  EXPECT_EQ(configured.out,
            "Tables used:\n- customer\n- orders\n- lineitem\n- supplier\n- nation\n- region\n");
  EXPECT_EQ(configured.status, 0);
  const testing::RunResult flagged = run_marbleton({"--analysis", "text", "tables", q5}, options);
  EXPECT_EQ(flagged.out, "Tables used:\n- customer\n");
  EXPECT_EQ(flagged.status, 0);
}

}  // namespace
}  // namespace marbleton
