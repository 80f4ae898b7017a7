#include "cost/estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/support.h"

namespace marbleton::cost {
namespace {

// The run's context by default: the text analysis, the generic dialect.
const analyzer::Context kText{};

constexpr std::uint64_t kMax = 18446744073709551615ULL;

constexpr const char* kDailyOrders =
    R"({"tables": {"orders": {"total_bytes": "5000", "partition_columns": ["DT"],
                              "partitions_per_year": 365}}})";
constexpr const char* kOrdersWithoutCount =
    R"({"tables": {"orders": {"total_bytes": 5000, "partition_columns": ["dt"]}}})";

std::string orders_with_partitions(const std::string& per_year) {
  return R"({"orders": {"total_bytes": 5000, "partition_columns": ["dt"], "partitions_per_year": )" +
         per_year + "}}";
}

TEST(EstimateFromStats, TablesFiltersAndPartitions) {
  struct Case {
    std::string name;
    std::string stats;
    std::vector<std::string> tables;
    std::vector<std::string> filters;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"whole table without filter", R"({"orders": 1000000})", {"orders"}, {}, 1000000},
      {"base fraction with a filter", R"({"orders": 1000000})", {"orders"}, {"id = 5"}, 700000},
      {"size as text under tables", R"({"tables": {"orders": "1000"}})", {"orders"}, {}, 1000},
      {"size under bytes", R"({"orders": {"bytes": 1000}})", {"orders"}, {"x = 1"}, 700},
      // A daily table filtered by equality is read at the 1% floor, not at 1/365.
      {"daily, equality", kDailyOrders, {"orders"}, {"dt = '2024-01-01'"}, 50},
      {"daily, range", kDailyOrders, {"orders"}, {"dt BETWEEN '2024-01-01' AND '2024-01-31'"}, 410},
      {"daily, range on another column",
       kDailyOrders,
       {"orders"},
       {"dt = '2024-01-01' AND amount > 5"},
       410},
      {"daily, less-than", kDailyOrders, {"orders"}, {"dt < '2024-02-01'"}, 410},
      {"filter in capitals", kDailyOrders, {"orders"}, {"DT = '2024-01-01'"}, 50},
      {"partition column not filtered", kDailyOrders, {"orders"}, {"id = 5"}, 3500},
      {"column found inside a longer name", kDailyOrders, {"orders"}, {"width = 5"}, 50},
      {"no count, equality", kOrdersWithoutCount, {"orders"}, {"dt = '2024-01-01'"}, 100},
      {"no count, range", kOrdersWithoutCount, {"orders"}, {"dt >= '2024-01-01'"}, 250},
      {"zero partitions counts as one", orders_with_partitions("0"), {"orders"}, {"dt = 1"}, 5000},
      {"yearly range is capped at the whole table",
       orders_with_partitions("1"),
       {"orders"},
       {"dt > 1"},
       5000},
      {"monthly equality", orders_with_partitions("12"), {"orders"}, {"dt = 1"}, 416},
      {"monthly range capped at 1", orders_with_partitions("12"), {"orders"}, {"dt > 1"}, 5000},
      {"floor for very fine partitions",
       orders_with_partitions("10000"),
       {"orders"},
       {"dt = 1"},
       50},
      {"count as text", orders_with_partitions(R"("+365")"), {"orders"}, {"dt = 1"}, 50},
      {"unusable count falls back to the fixed fractions",
       orders_with_partitions("1.5"),
       {"orders"},
       {"dt = 1"},
       100},
      {"only row_count adds nothing",
       R"({"orders": {"row_count": 5}})",
       {"orders"},
       {},
       std::nullopt},
      {"missing tables add nothing", R"({"orders": 10})", {"orders", "users"}, {}, 10},
      {"no table in the file", R"({"orders": 10})", {"users"}, {}, std::nullopt},
      {"size zero is an estimate", R"({"orders": 0})", {"orders"}, {}, 0},
      {"unusable total_bytes, usable bytes",
       R"({"t": {"total_bytes": -1, "bytes": 100}})",
       {"t"},
       {"x = 1"},
       70},
      {"unusable total_bytes and bytes",
       R"({"t": {"total_bytes": -1, "bytes": "1 000"}})",
       {"t"},
       {},
       std::nullopt},
      {"upper-case keys never match", R"({"Orders": 10})", {"orders"}, {}, std::nullopt},
      {"tables member wins", R"({"tables": {"t": 1}, "t": 2})", {"t"}, {}, 1},
      {"top level not an object", "[1, 2]", {"orders"}, {}, std::nullopt},
      {"null entry", R"({"orders": null})", {"orders"}, {}, std::nullopt},
      {"no tables in the query", R"({"orders": 10})", {}, {}, std::nullopt},
      {"sum saturates",
       R"({"a": 10000000000000000000, "b": 10000000000000000000})",
       {"a", "b"},
       {},
       kMax},
      {"largest size saturates through the double",
       R"({"a": 18446744073709551615})",
       {"a"},
       {},
       kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_from_stats(nlohmann::json::parse(c.stats), c.tables, c.filters), c.bytes);
  }
}

TEST(BytesFromDouble, TruncatesAndSaturates) {
  struct Case {
    double value;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {0.0, 0},
      {-1.0, 0},
      {0.5, 0},
      {410.95890410958907, 410},
      {1.5e12, 1500000000000},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {18446744073709549568.0, 18446744073709549568ULL},  // the largest double below 2^64
      {18446744073709551616.0, kMax},
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(bytes_from_double(c.value), c.bytes);
  }
}

TEST(EstimateScanBytes, Precedence) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  enum class File { none, unreadable };
  enum class Sql { none, given };
  struct Case {
    std::string name;
    std::optional<double> scan_tb;
    std::optional<std::uint64_t> scan_bytes;
    File file;
    Sql sql;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"scan-tb", 1.5, std::nullopt, File::none, Sql::given, 1500000000000},
      {"negative scan-tb", -1.0, std::nullopt, File::none, Sql::given, 0},
      {"half a byte", 0.0000000000005, std::nullopt, File::none, Sql::given, 0},
      {"huge scan-tb", 1e300, std::nullopt, File::none, Sql::given, kMax},
      // The figures win without reading the statistics file, so its errors do not arise.
      {"scan-tb over a bad file", 2.0, std::nullopt, File::unreadable, Sql::given, 2000000000000},
      {"scan-bytes over a bad file", std::nullopt, 10, File::unreadable, Sql::given, 10},
      {"scan-bytes at the maximum", std::nullopt, kMax, File::none, Sql::none, kMax},
      {"nothing given", std::nullopt, std::nullopt, File::none, Sql::given, std::nullopt},
      // Without SQL there is nothing to estimate, and the file is not read.
      {"no sql", std::nullopt, std::nullopt, File::unreadable, Sql::none, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions options;
    options.scan_tb = c.scan_tb;
    options.scan_bytes = c.scan_bytes;
    if (c.file == File::unreadable) {
      options.stats_file = missing;
    }
    std::optional<std::string_view> sql;
    if (c.sql == Sql::given) {
      sql = "select * from orders";
    }
    auto result = estimate_scan_bytes(options, kText, sql);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, c.bytes);
  }
}

TEST(EstimateScanBytes, StatsFileErrorsEvenWithoutTables) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string broken = dir.write("broken.json", "not json").string();

  auto result = estimate_scan_bytes({std::nullopt, std::nullopt, missing}, kText, "select 1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to read stats file " + missing + ": No such file or directory");

  result = estimate_from_stats_file({std::nullopt, std::nullopt, broken}, kText, "no tables here");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("failed to parse stats file " + broken + " as JSON: ", 0),
            0u);
}

TEST(EstimateScanBytes, QueriesAgainstAStatsFile) {
  testing::TempDir dir;
  const std::string flat = dir.write("flat.json", R"({"orders": 1000000})").string();
  const std::string daily = dir.write("daily.json", kDailyOrders).string();
  const std::string two = dir.write("two.json", R"({"orders": 100, "customers": 20})").string();
  struct Case {
    std::string stats;
    std::string sql;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {flat, "SELECT * FROM orders", 1000000},
      {flat, "SELECT * FROM orders WHERE id = 5", 700000},
      {flat, "SELECT * FROM Orders", 1000000},
      {flat, "SELECT 1", std::nullopt},
      {flat, "SELECT * FROM users", std::nullopt},
      {daily, "SELECT * FROM orders WHERE dt = '2024-01-01'", 50},
      {daily, "SELECT * FROM orders WHERE dt BETWEEN '2024-01-01' AND '2024-01-31'", 410},
      {daily, "SELECT * FROM orders WHERE dt = '2024-01-01' AND amount > 5", 410},
      {daily, "SELECT * FROM orders WHERE id = 5", 3500},
      {two, "SELECT * FROM orders o JOIN customers c ON o.cid = c.id", 120},
      {two, "SELECT * FROM orders o JOIN customers c ON o.cid = c.id WHERE o.total > 1", 84},
  };
  StatsFileCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const ScanOptions options{std::nullopt, std::nullopt, c.stats};
    auto direct = estimate_scan_bytes(options, kText, c.sql);
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(*direct, c.bytes);
    auto cached = estimate_scan_bytes(options, kText, c.sql, cache);
    ASSERT_TRUE(cached) << cached.error().message;
    EXPECT_EQ(*cached, c.bytes);
  }
}

TEST(FormatBytesHuman, Cases) {
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "unknown"},  {0, "0 B"},
      {999999, "999999 B"},       {1000000, "1 MB"},
      {1500000, "2 MB"},          {2500000, "2 MB"},
      {2500001, "3 MB"},          {999499999, "999 MB"},
      {999500000, "1000 MB"},     {999999999, "1000 MB"},
      {1000000000, "1 GB"},       {1500000000, "2 GB"},
      {2500000000, "2 GB"},       {250000000000, "250 GB"},
      {999500000000, "1000 GB"},  {1000000000000, "1.00 TB"},
      {1500000000000, "1.50 TB"}, {1234567890123, "1.23 TB"},
      {1235000000000, "1.24 TB"}, {1225000000000, "1.22 TB"},
      {1225000000001, "1.23 TB"}, {kMax, "18446744.07 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_bytes_human(c.bytes), c.text);
  }
}

TEST(FormatTb, Cases) {
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "unknown"},
      {0, "0.00 TB"},
      {4999999999, "0.00 TB"},
      // The quotient is rounded as a double: 5e9 / 1e12 is the double just above 0.005, and
      // 15e9 / 1e12 the one just below 0.015, although both are decimal ties.
      {5000000000, "0.01 TB"},
      {5000000001, "0.01 TB"},
      {15000000000, "0.01 TB"},
      {2500000000000, "2.50 TB"},
      {1234567890123, "1.23 TB"},
      {123456789012345678, "123456.79 TB"},
      {kMax, "18446744.07 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_tb(c.bytes), c.text);
  }
}

TEST(FormatTbValue, RoundsTheExactValueOfTheDouble) {
  struct Case {
    double terabytes;
    std::string text;
  };
  const Case cases[] = {
      {1.5, "1.50 TB"},
      {-1.0, "-1.00 TB"},
      {0.0, "0.00 TB"},
      {-0.0, "-0.00 TB"},
      {-0.001, "-0.00 TB"},
      {1e-3, "0.00 TB"},
      {0.125, "0.12 TB"},  // exactly representable: a true tie, to even
      {0.375, "0.38 TB"},
      {0.005, "0.01 TB"},  // the double is slightly above 0.005
      {0.015, "0.01 TB"},  // the double is slightly below 0.015
      {2.675, "2.67 TB"},  // slightly below
      {1234.5678, "1234.57 TB"},
      {5e-324, "0.00 TB"},
      {9007199254740991.0, "9007199254740991.00 TB"},
      {1e20, "100000000000000000000.00 TB"},
      {std::numeric_limits<double>::infinity(), "inf TB"},
      {-std::numeric_limits<double>::infinity(), "-inf TB"},
      {std::nan(""), "NaN TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_tb_value(c.terabytes), c.text);
  }
}

}  // namespace
}  // namespace marbleton::cost
