#include "repo/pr_review.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace marbleton::repo {
namespace {

using Bytes = std::optional<std::uint64_t>;
constexpr std::uint64_t kTb = 1'000'000'000'000;

TEST(ScanComparison, DeltaLevelAndFactor) {
  struct Case {
    Bytes base;
    Bytes head;
    std::string delta;
    std::optional<std::string> level;
    std::optional<std::string> factor;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {kTb, 12 * kTb, "+11.00 TB", "HIGH", "12.0x"},
      {1000, 2500, "+0.00 TB", "LOW", "2.5x"},
      {1000, 3000, "+0.00 TB", "MEDIUM", "3.0x"},
      {100, 999, "+0.00 TB", "MEDIUM", "10.0x"},  // 9.99 rounds up for display only
      {1000, 10000, "+0.00 TB", "HIGH", "10.0x"},
      {4, 5, "+0.00 TB", "LOW", "1.2x"},               // 1.25: the tie goes to even
      {0, 5, "+0.00 TB", std::nullopt, std::nullopt},  // growth from nothing has no ratio
      {12 * kTb, kTb, "-11.00 TB", std::nullopt, std::nullopt},
      {kTb, kTb, "0.00 TB", std::nullopt, std::nullopt},
      {5'000'000'000, 10'000'000'000, "+0.01 TB", "LOW",
       "2.0x"},  // 0.005 is stored just above the tie
      {std::nullopt, kTb, "unknown", std::nullopt, std::nullopt},
      {kTb, std::nullopt, "unknown", std::nullopt, std::nullopt},
      {0, max, "+18446744.07 TB", std::nullopt, std::nullopt},
      {1, max, "+18446744.07 TB", "HIGH", "18446744073709551616.0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.base.value_or(0)) + " -> " + std::to_string(c.head.value_or(0)));
    EXPECT_EQ(format_scan_delta(c.base, c.head), c.delta);
    EXPECT_EQ(cost_regression_level(c.base, c.head), c.level);
    EXPECT_EQ(scan_increase_factor(c.base, c.head), c.factor);
  }
}

TEST(RiskTrend, ComparesRanks) {
  using report::Severity;
  EXPECT_EQ(risk_trend_label(Severity::unknown, Severity::low), "regressed");
  EXPECT_EQ(risk_trend_label(Severity::high, Severity::medium), "improved");
  EXPECT_EQ(risk_trend_label(Severity::low, Severity::unknown), "improved");
  EXPECT_EQ(risk_trend_label(Severity::medium, Severity::medium), "unchanged");
}

// A WHERE that only survives in a comment is a removed filter to the precise analysis.
TEST(ExplainCostRegression, ReadsFiltersWithTheChosenAnalysis) {
  const std::string base = "select * from events where ds = '2024-01-01' -- daily\n";
  const std::string head = "select * from events -- where ds = '2024-01-01'\n";
  const CostExplanation text = explain_cost_regression(base, head, {}, {});
  EXPECT_EQ(text.reason, std::nullopt);
  const CostExplanation precise =
      explain_cost_regression(base, head, {}, {}, analyzer::Analysis::precise);
  EXPECT_EQ(precise.reason, "Filter removed: ds = '2024-01-01'");
  EXPECT_EQ(precise.recommendation, "Restore a selective WHERE or partition predicate.");
  EXPECT_EQ(first_filter(base), "ds = '2024-01-01' -- daily");
}

}  // namespace
}  // namespace marbleton::repo
