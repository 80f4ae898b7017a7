#include "repo/pr_review.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace marbleton::repo {
namespace {

using Bytes = std::optional<std::uint64_t>;
constexpr std::uint64_t kTb = 1'000'000'000'000;

TEST(ScanComparison, DeltaLevelAndFactor) {
  struct Case {
    Bytes base;
    Bytes head;
    std::string delta;
    std::optional<level::Level> level;
    std::optional<std::string> factor;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {kTb, 12 * kTb, "+11.00 TB", level::Level::high, "12.0x"},
      {1000, 2500, "+0.00 TB", level::Level::low, "2.5x"},
      {1000, 3000, "+0.00 TB", level::Level::medium, "3.0x"},
      {100, 999, "+0.00 TB", level::Level::medium, "10.0x"},  // 9.99 rounds up for display only
      {1000, 10000, "+0.00 TB", level::Level::high, "10.0x"},
      {4, 5, "+0.00 TB", level::Level::low, "1.2x"},   // 1.25: the tie goes to even
      {0, 5, "+0.00 TB", std::nullopt, std::nullopt},  // growth from nothing has no ratio
      {12 * kTb, kTb, "-11.00 TB", std::nullopt, std::nullopt},
      {kTb, kTb, "0.00 TB", std::nullopt, std::nullopt},
      {5'000'000'000, 10'000'000'000, "+0.01 TB", level::Level::low,
       "2.0x"},  // 0.005 is stored just above the tie
      {std::nullopt, kTb, "unknown", std::nullopt, std::nullopt},
      {kTb, std::nullopt, "unknown", std::nullopt, std::nullopt},
      {0, max, "+18446744.07 TB", std::nullopt, std::nullopt},
      {1, max, "+18446744.07 TB", level::Level::high, "18446744073709551616.0x"},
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

report::LocatedFinding placed(const std::string& rule, report::Severity severity,
                              std::vector<std::string> prints) {
  report::LocatedFinding located;
  located.path = "m.sql";
  located.finding.rule_id = rule;
  located.finding.severity = severity;
  for (std::size_t k = 0; k < prints.size(); ++k) {
    located.finding.locations.push_back({k + 1, 1});
  }
  located.finding.position = located.finding.locations.front();
  located.fingerprint = prints.front();
  located.location_fingerprints = std::move(prints);
  return located;
}

std::set<std::string> all_prints(const std::vector<report::LocatedFinding>& located) {
  std::set<std::string> out;
  for (const auto& one : located) {
    out.insert(one.location_fingerprints.begin(), one.location_fingerprints.end());
  }
  return out;
}

// Statements are told apart by their fingerprints: a HIGH one the base lacked counts whatever
// the file's risk was, and only the places the base lacked are annotated for a rule it had.
TEST(CompareRevisions, NewHighStatementsCountInAFileThatWasHigh) {
  using report::Severity;
  struct Case {
    const char* name;
    std::vector<report::LocatedFinding> base;
    std::vector<report::LocatedFinding> head;
    bool new_high_risk;
    // rule@line of every annotated place
    std::vector<std::string> annotated;
  };
  const std::vector<Case> cases = {
      {"appended HIGH statement",
       {placed("DEL", Severity::high, {"a"})},
       {placed("DEL", Severity::high, {"a", "b"})},
       true,
       {"DEL@2"}},
      {"the same statements",
       {placed("DEL", Severity::high, {"a", "b"})},
       {placed("DEL", Severity::high, {"b", "a"})},
       false,
       {}},
      {"an appended MEDIUM statement is annotated but does not count",
       {placed("DEL", Severity::high, {"a"}), placed("MW", Severity::medium, {"c"})},
       {placed("DEL", Severity::high, {"a"}), placed("MW", Severity::medium, {"c", "d"})},
       false,
       {"MW@2"}},
      {"a new rule is annotated whole",
       {placed("DEL", Severity::high, {"a"})},
       {placed("DEL", Severity::high, {"a"}), placed("DROP", Severity::high, {"x", "y"})},
       true,
       {"DROP@1", "DROP@2"}},
      {"a file that became HIGH",
       {placed("MW", Severity::medium, {"c"})},
       {placed("MW", Severity::medium, {"c"}), placed("DEL", Severity::high, {"c"})},
       true,
       {"DEL@1"}},
      {"fewer statements",
       {placed("DEL", Severity::high, {"a", "b"})},
       {placed("DEL", Severity::high, {"b"})},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileComparison compared = compare_revisions(c.base, c.head, all_prints(c.base));
    EXPECT_EQ(compared.new_high_risk, c.new_high_risk);
    std::vector<std::string> annotated;
    for (const auto& one : compared.new_locations) {
      for (const report::Position& at : report::finding_locations(one.finding)) {
        annotated.push_back(one.finding.rule_id + "@" + std::to_string(at.line));
      }
    }
    EXPECT_EQ(annotated, c.annotated);
  }
}

}  // namespace
}  // namespace marbleton::repo
