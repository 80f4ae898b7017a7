#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace marbleton::testing {
namespace {

// The "Estimated scan: " line of risk's summary.
std::string estimated_scan_line(const std::string& out) {
  const std::string label = "Estimated scan: ";
  const auto start = out.find(label);
  if (start == std::string::npos) {
    return "<no estimated scan in: " + out + ">";
  }
  return out.substr(start + label.size(), out.find('\n', start) - start - label.size());
}

// The figure risk shows for a byte count, whether it comes from --scan-bytes, from Athena or from
// the statistics file: the count as the nearest double, divided by 10^12, rounded to two
// decimals with ties to even on that double's exact value.
TEST(ScanFiguresEndToEnd, TerabytesRoundTheDoubleQuotient) {
  TempDir dir;
  dir.write("q.sql", "select * from events where dt = '2024-01-01'\n");
  dir.write("stats-wide.json", R"({"events": {"total_bytes": 1000000000000000,
    "partition_columns": ["dt"], "partitions_per_year": 4294967296}})");
  dir.write("stats-text.json", R"({"events": {"total_bytes": 1000000000000000,
    "partition_columns": ["dt"], "partitions_per_year": "18446744073709551615"}})");
  dir.write("aws-out", R"({"QueryExecution": {"Statistics": {"DataScannedInBytes": 5000000000}}})");
  write_script(dir.path() / "bin" / "aws", "cat '" + (dir.path() / "aws-out").string() + "'\n");
  RunOptions options;
  options.cwd = dir.path();
  options.path_prefix = {dir.path() / "bin"};
  struct Case {
    std::vector<std::string> args;
    std::string figure;
  };
  const Case cases[] = {
      // 5e9 / 1e12 is the double just above 0.005.
      {{"--scan-bytes", "5000000000"}, "0.01 TB"},
      // 0.015 as a double lies just below the tie, which the exact decimal would round to even.
      {{"--scan-bytes", "15000000000"}, "0.01 TB"},
      {{"--scan-bytes", "2500000000000"}, "2.50 TB"},
      {{"--athena-query-execution-id", "abc-123"}, "0.01 TB"},
      // 2^32 partitions a year and more saturate (fraction floor 0.01) instead of wrapping to 0
      // (a whole-table scan of 1000 TB).
      {{"--stats-file", "stats-wide.json"}, "10.00 TB"},
      {{"--stats-file", "stats-text.json"}, "10.00 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"risk", "q.sql", "--summary-only"});
    const RunResult result = run_marbleton(args, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(estimated_scan_line(result.out), c.figure);
  }
}

}  // namespace
}  // namespace marbleton::testing
