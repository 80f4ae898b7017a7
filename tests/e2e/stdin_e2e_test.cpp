#include <gtest/gtest.h>

#include "support/support.h"

// "-" as a command's FILE, or as --file, reads the query from standard input, so editors and
// pipes need no temporary file. The result is the one the same text gives from a file, with "-"
// where the file's path would be shown.
namespace marbleton::testing {
namespace {

TEST(StandardInputEndToEnd, DashReadsTheQueryFromStandardInput) {
  TempDir dir;
  const std::string sql =
      "select * from orders o join items i on o.id = i.order_id order by o.day\n";
  dir.write("q.sql", sql);
  const std::string plan = fixture("pg/seq_scan.json");
  dir.write("plan.json", plan);

  struct Case {
    std::vector<std::string> args;  // "FILE" stands for the path or "-"
    const std::string* input;
  };
  const Case cases[] = {
      {{"risk", "FILE", "--scan-tb", "2"}, &sql},
      {{"--json", "risk", "FILE"}, &sql},
      {{"guard", "FILE", "--max-risk", "medium"}, &sql},
      {{"lineage", "FILE"}, &sql},
      {{"tables", "FILE"}, &sql},
      {{"explain", "FILE"}, &sql},
      {{"simulate", "FILE", "--limit", "7"}, &sql},
      {{"--static-only", "--file", "FILE"}, &sql},
      {{"--static-only", "--fail-on", "medium", "--json", "--file", "FILE"}, &sql},
      {{"check", "FILE"}, &sql},
      {{"pg-explain", "--file", "FILE"}, &plan},
  };
  for (const auto& c : cases) {
    const std::string name = c.input == &plan ? "plan.json" : "q.sql";
    std::vector<std::string> from_file;
    std::vector<std::string> from_stdin;
    for (const auto& arg : c.args) {
      from_file.push_back(arg == "FILE" ? name : arg);
      from_stdin.push_back(arg == "FILE" ? "-" : arg);
    }
    SCOPED_TRACE(from_file.front() + " " + from_file[1]);
    RunOptions options;
    options.cwd = dir.path();
    const RunResult expected = run_marbleton(from_file, options);
    ASSERT_EQ(expected.err, "");
    options.stdin_text = *c.input;
    const RunResult actual = run_marbleton(from_stdin, options);
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.err, "");
    EXPECT_EQ(actual.out, replaced(expected.out, name, "-"));
    EXPECT_FALSE(actual.out.empty());
  }
}

TEST(StandardInputEndToEnd, UnreadableInputIsReportedLikeAnUnreadableFile) {
  RunOptions options;
  options.stdin_text = "select \xff from t\n";
  // The default review's input errors are bare with status 2; a command's read error is an
  // "Error: " with status 1.
  const RunResult review = run_marbleton({"--static-only", "--file", "-"}, options);
  EXPECT_EQ(review.status, 2);
  EXPECT_EQ(review.out, "");
  EXPECT_EQ(review.err, "failed to read standard input: stream did not contain valid UTF-8\n");

  const RunResult tables = run_marbleton({"tables", "-"}, options);
  EXPECT_EQ(tables.status, 1);
  EXPECT_EQ(tables.out, "");
  EXPECT_EQ(tables.err,
            "Error: failed to read standard input: stream did not contain valid UTF-8\n");
}

TEST(StandardInputEndToEnd, EmptyInputIsAnEmptyQuery) {
  TempDir dir;
  dir.write("empty.sql", "");
  RunOptions options;
  options.cwd = dir.path();
  const RunResult expected = run_marbleton({"tables", "empty.sql"}, options);
  options.stdin_text = "";
  const RunResult actual = run_marbleton({"tables", "-"}, options);
  EXPECT_EQ(actual.status, 0);
  EXPECT_EQ(actual.err, "");
  EXPECT_EQ(actual.out, expected.out);
}

}  // namespace
}  // namespace marbleton::testing
