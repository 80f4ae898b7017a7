#include "cost/stats_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/support.h"

namespace marbleton::cost {
namespace {

constexpr std::uint64_t kMax = 18446744073709551615ULL;

TEST(JsonU64, NumberRules) {
  struct Case {
    std::string json;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint64_t> scalar;
  };
  const Case cases[] = {
      {"5", 5, 5},
      {"0", 0, 0},
      {"18446744073709551615", kMax, kMax},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1.5e9", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {R"("5000")", 5000, 5000},
      {R"("+5")", 5, 5},
      {R"("007")", 7, 7},
      {R"("18446744073709551615")", kMax, kMax},
      {R"("18446744073709551616")", std::nullopt, std::nullopt},
      {R"("+")", std::nullopt, std::nullopt},
      {R"("")", std::nullopt, std::nullopt},
      {R"("++5")", std::nullopt, std::nullopt},
      {R"(" 5")", std::nullopt, std::nullopt},
      {R"("5 ")", std::nullopt, std::nullopt},
      {R"("-5")", std::nullopt, std::nullopt},
      {R"("1,000")", std::nullopt, std::nullopt},
      {R"("1e3")", std::nullopt, std::nullopt},
      {R"("0x10")", std::nullopt, std::nullopt},
      {"\"\xD9\xA3\"", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {R"({"bytes": 9})", 9, std::nullopt},
      {R"({"bytes": "+9"})", 9, std::nullopt},
      {R"({"bytes": {"bytes": 9}})", std::nullopt, std::nullopt},
      {R"({"bytes": -9})", std::nullopt, std::nullopt},
      {R"({"total": 9})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = nlohmann::json::parse(c.json);
    EXPECT_EQ(json_u64(value), c.u64);
    EXPECT_EQ(json_u64_scalar(value), c.scalar);
  }
}

TEST(FindTableEntry, TablesMemberFirstThenTopLevel) {
  struct Case {
    std::string json;
    std::string table;
    std::optional<std::uint64_t> bytes;  // what the entry found holds; none when no entry
  };
  const Case cases[] = {
      {R"({"tables": {"orders": 1}, "orders": 2})", "orders", 1},
      {R"({"tables": {"users": 1}, "orders": 2})", "orders", 2},
      {R"({"tables": [{"orders": 1}], "orders": 2})", "orders", 2},
      {R"({"tables": {"orders": 1}})", "users", std::nullopt},
      {R"({"ORDERS": 1})", "orders", std::nullopt},
      {R"([{"orders": 1}])", "orders", std::nullopt},
      {R"("orders")", "orders", std::nullopt},
      {R"({"analytics.events": 3})", "analytics.events", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json + " / " + c.table);
    const auto stats = nlohmann::json::parse(c.json);
    const nlohmann::json* entry = find_table_entry(stats, c.table);
    if (!c.bytes) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(json_u64(*entry), c.bytes);
  }
}

TEST(ReadTableStats, EntryForms) {
  struct Case {
    std::string json;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> row_count;
    std::vector<std::string> partition_columns;
    std::optional<std::uint32_t> partitions_per_year;
  };
  const Case cases[] = {
      {"1000", 1000, std::nullopt, {}, std::nullopt},
      {R"("1000")", 1000, std::nullopt, {}, std::nullopt},
      {R"({"bytes": 7})", 7, std::nullopt, {}, std::nullopt},
      {R"({"total_bytes": "5000", "partition_columns": ["DT", 5, null, "Region"],
           "partitions_per_year": 365, "row_count": "10"})",
       5000,
       10,
       {"dt", "region"},
       365},
      // A present but unusable total_bytes is not replaced by `bytes` here.
      {R"({"total_bytes": 1.5, "bytes": 8})", std::nullopt, std::nullopt, {}, std::nullopt},
      {R"({"total_bytes": {"bytes": 40}})", 40, std::nullopt, {}, std::nullopt},
      {R"({"row_count": 5})", std::nullopt, 5, {}, std::nullopt},
      {R"({"total_bytes": 1, "partition_columns": "dt"})", 1, std::nullopt, {}, std::nullopt},
      // A larger count saturates at the 32-bit maximum.
      {R"({"total_bytes": 1, "partitions_per_year": 4294967661})", 1, std::nullopt, {}, 4294967295},
      {R"({"total_bytes": 1, "partitions_per_year": 4294967296})", 1, std::nullopt, {}, 4294967295},
      {R"({"total_bytes": 1, "partitions_per_year": -1})", 1, std::nullopt, {}, std::nullopt},
      {"null", std::nullopt, std::nullopt, {}, std::nullopt},
      {"[5]", std::nullopt, std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const TableStats stats = read_table_stats(nlohmann::json::parse(c.json));
    EXPECT_EQ(stats.total_bytes, c.total_bytes);
    EXPECT_EQ(stats.row_count, c.row_count);
    EXPECT_EQ(stats.partition_columns, c.partition_columns);
    EXPECT_EQ(stats.partitions_per_year, c.partitions_per_year);
  }
}

TEST(LoadStatsFile, ReadAndParseErrors) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string latin1 = dir.write("latin1.json", "{\"caf\xE9\": 1}").string();
  const std::string broken = dir.write("broken.json", "{\"orders\": }").string();
  const std::string empty = dir.write("empty.json", "").string();

  auto result = load_stats_file(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to read stats file " + missing + ": No such file or directory");

  result = load_stats_file(dir.path().string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to read stats file " + dir.path().string() + ": Is a directory");

  result = load_stats_file(latin1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to read stats file " + latin1 + ": stream did not contain valid UTF-8");

  result = load_stats_file(broken);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to parse stats file " + broken +
                " as JSON: parse error at line 1, column 12: syntax error while parsing value - "
                "unexpected '}'; expected '[', '{', or a literal");

  result = load_stats_file(empty);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message.rfind(
          "failed to parse stats file " + empty + " as JSON: parse error at line 1, column 1:", 0),
      0u);
}

TEST(LoadStatsFile, ShowsAPathThatIsNotUtf8Lossily) {
  auto result = load_stats_file("/nonexistent-\xFF.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to read stats file /nonexistent-\xEF\xBF\xBD.json: No such file or directory");
}

TEST(StatsFileCache, ReadsEachPathOnce) {
  testing::TempDir dir;
  const std::string first = dir.write("a.json", R"({"orders": 1})").string();
  const std::string second = dir.write("b.json", R"({"orders": 2})").string();
  StatsFileCache cache;
  ASSERT_TRUE(cache.load(first));
  std::filesystem::remove(first);
  const auto& again = cache.load(first);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["orders"], 1);

  const auto& other = cache.load(second);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["orders"], 2);

  // A failed load is remembered too: the error comes back without another read.
  const std::string late = (dir.path() / "late.json").string();
  ASSERT_FALSE(cache.load(late));
  dir.write("late.json", "{}");
  EXPECT_FALSE(cache.load(late));
}

}  // namespace
}  // namespace marbleton::cost
