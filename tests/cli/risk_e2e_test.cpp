#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/support.h"

namespace marbleton::testing {
namespace {

constexpr const char* kSelectStar = "SELECT * FROM orders\n";
constexpr const char* kSelectStarReasons =
    "- select star: SELECT *\n"
    "- missing where: No WHERE clause\n"
    "- full table scan likely: Likely full table scan\n";

// A project directory with SQL files, and a stand-in `aws` that records its arguments, one per
// line, and answers with a chosen output, error text and exit status.
class RiskProject {
 public:
  RiskProject() {
    options_.cwd = dir_.path();
    options_.path_prefix = {dir_.path() / "bin"};
    answer("", "", 0);
  }

  void write(const std::string& name, const std::string& content) { dir_.write(name, content); }

  void answer(const std::string& out, const std::string& err, int status) {
    dir_.write("aws-out", out);
    dir_.write("aws-err", err);
    const std::string root = dir_.path().string();
    write_script(dir_.path() / "bin" / "aws", "printf '%s\\n' \"$@\" > '" + root + "/aws-args'\n" +
                                                  "cat '" + root + "/aws-out'\n" + "cat '" + root +
                                                  "/aws-err' >&2\n" + "exit " +
                                                  std::to_string(status) + "\n");
  }

  // The arguments of the last `aws` call; empty when it was not started.
  std::string aws_arguments() const { return read_file(dir_.path() / "aws-args"); }

  RunResult run(const std::vector<std::string>& args) const {
    return run_marbleton(args, options_);
  }

  RunOptions& options() { return options_; }

 private:
  TempDir dir_;
  RunOptions options_;
};

TEST(RiskEndToEnd, FullSummaryAndJsonForms) {
  RiskProject project;
  project.write("q.sql", kSelectStar);
  project.write("four.sql", "SELECT * FROM a CROSS JOIN b\n");

  RunResult result = project.run({"risk", "q.sql"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string("q.sql\nRisk score: HIGH\n\nReasons:\n") + kSelectStarReasons +
                            "\nImpact: Likely full table scan without selective filter\n"
                            "\nEstimated scan: unknown\n");

  result = project.run({"--scan-bytes", "2500000000000", "risk", "four.sql", "--summary-only"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Tessaline Risk\n"
            "File: four.sql\n"
            "Risk: HIGH\n"
            "Estimated scan: 2.50 TB\n"
            "Impact: Likely full table scan without selective filter\n"
            "Top reasons:\n"
            "- select star: SELECT *\n"
            "- missing where: No WHERE clause\n"
            "- full table scan likely: Likely full table scan\n");

  // --json wins over --summary-only, and a global option may follow the FILE.
  result = project.run({"risk", "four.sql", "--summary-only", "--json", "--scan-tb", "-1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, R"json({
  "file": "four.sql",
  "risk_score": "HIGH",
  "reasons": [
    "select star: SELECT *",
    "missing where: No WHERE clause",
    "full table scan likely: Likely full table scan",
    "cross join: CROSS JOIN"
  ],
  "estimated_scan": "-1.00 TB"
}
)json");
}

TEST(RiskEndToEnd, ReasonsAndImpactFollowTheFindings) {
  RiskProject project;
  project.write("marbleton-low.toml", "[rules.SELECT_STAR]\nseverity = \"low\"\n");
  struct Case {
    std::string name;
    std::string sql;
    std::vector<std::string> extra;
    std::string out;
  };
  const Case cases[] = {
      {"no findings",
       "SELECT id FROM orders WHERE id = 5 LIMIT 10\n",
       {},
       "q.sql\nRisk score: LOW\n\nReasons:\n"
       "- No high-confidence anti-patterns detected by static rules\n\nEstimated scan: unknown\n"},
      {"cross join",
       "SELECT a.id FROM a CROSS JOIN b WHERE a.x = 1 LIMIT 5\n",
       {},
       "q.sql\nRisk score: HIGH\n\nReasons:\n- cross join: CROSS JOIN\n\n"
       "Impact: Possible join explosion (row amplification)\n\nEstimated scan: unknown\n"},
      {"in subquery",
       "SELECT id FROM orders WHERE id IN (SELECT oid FROM refunds) LIMIT 10\n",
       {},
       "q.sql\nRisk score: LOW\n\nReasons:\n- in subquery: IN (SELECT ...)\n\n"
       "Estimated scan: unknown\n"},
      {"severity lowered in the configuration",
       "SELECT * FROM orders WHERE id = 1 LIMIT 1\n",
       {"--config", "marbleton-low.toml"},
       "q.sql\nRisk score: LOW\n\nReasons:\n- select star: SELECT *\n\n"
       "Impact: Wide result set may increase scan and network cost\n\nEstimated scan: unknown\n"},
      {"every finding suppressed",
       "-- marbleton: disable=SELECT_STAR, missing_where, FULL_TABLE_SCAN_LIKELY\n"
       "SELECT * FROM orders\n",
       {},
       "q.sql\nRisk score: LOW\n\nReasons:\n"
       "- No high-confidence anti-patterns detected by static rules\n\nEstimated scan: unknown\n"},
      {"athena dialect",
       "SELECT id FROM orders WHERE dt = 1 LIMIT 5\n",
       {"--dialect", "athena"},
       "q.sql\nRisk score: MEDIUM\n\nReasons:\n"
       "- athena missing partition filter: No obvious Athena partition filter\n\n"
       "Estimated scan: unknown\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project.write("q.sql", c.sql);
    std::vector<std::string> args = c.extra;
    args.push_back("risk");
    args.push_back("q.sql");
    const RunResult result = project.run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}

TEST(RiskEndToEnd, EstimateFromAStatsFile) {
  RiskProject project;
  project.write("stats.json",
                R"({"tables": {"orders": {"total_bytes": "5000000000000",
                    "partition_columns": ["DT"], "partitions_per_year": 365}},
                    "users": 1500000000000})");
  struct Case {
    std::string sql;
    std::string scan;
  };
  const Case cases[] = {
      {"SELECT id FROM users LIMIT 1", "1.50 TB"},
      {"SELECT id FROM users WHERE id = 1", "1.05 TB"},
      {"SELECT id FROM orders WHERE dt = '2024-01-01'", "0.05 TB"},
      {"SELECT id FROM orders WHERE dt BETWEEN '2024-01-01' AND '2024-01-31'", "0.41 TB"},
      {"SELECT o.id FROM orders o JOIN users u ON o.uid = u.id", "6.50 TB"},
      {"SELECT 1", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    project.write("q.sql", c.sql);
    const RunResult result = project.run({"--json", "--stats-file", "stats.json", "risk", "q.sql"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\"estimated_scan\": \"" + c.scan + "\"\n}\n"), std::string::npos)
        << result.out;
  }
}

TEST(RiskEndToEnd, CalibratesWithAthena) {
  RiskProject project;
  project.write("q.sql", kSelectStar);
  project.write("stats.json", R"({"orders": 3000000000000})");
  const std::string expected_prefix = std::string("q.sql\nRisk score: HIGH\n\nReasons:\n") +
                                      kSelectStarReasons +
                                      "\nImpact: Likely full table scan without selective filter\n"
                                      "\nEstimated scan: ";

  project.answer(R"({"QueryExecution": {"Statistics": {"DataScannedInBytes": 1234567890123}}})",
                 "a warning that is ignored\n", 0);
  RunResult result = project.run({"--athena-query-execution-id", "abc-123", "risk", "q.sql"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected_prefix + "1.23 TB\n");
  EXPECT_EQ(project.aws_arguments(),
            "athena\nget-query-execution\n--query-execution-id\nabc-123\n--output\njson\n");

  project.answer(R"({"QueryExecution": {"Statistics": {"DataScannedInBytes": "0"}}})", "", 0);
  result = project.run(
      {"risk", "q.sql", "--athena-region", "eu-west-1", "--athena-query-execution-id", "abc-123"});
  EXPECT_EQ(result.out, expected_prefix + "0.00 TB\n");
  EXPECT_EQ(project.aws_arguments(),
            "athena\nget-query-execution\n--query-execution-id\nabc-123\n--output\njson\n"
            "--region\neu-west-1\n");

  // No usable figure: the statistics file decides, or nothing does.
  project.answer(R"({"QueryExecution": {"Status": {"State": "QUEUED"}}})", "", 0);
  result = project.run(
      {"--athena-query-execution-id", "abc-123", "--stats-file", "stats.json", "risk", "q.sql"});
  EXPECT_EQ(result.out, expected_prefix + "3.00 TB\n");
  project.answer(R"({"QueryExecution": {"Statistics": {"DataScannedInBytes": -5}}})", "", 0);
  result = project.run({"--athena-query-execution-id", "abc-123", "risk", "q.sql"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, expected_prefix + "unknown\n");
}

TEST(RiskEndToEnd, ExplicitFiguresNeverStartAws) {
  RiskProject project;
  project.write("q.sql", kSelectStar);
  project.answer("not json", "", 255);
  const RunResult result = project.run({"--athena-query-execution-id", "abc-123", "--scan-tb",
                                        "1.5", "--stats-file", "missing.json", "risk", "q.sql"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.ends_with("\nEstimated scan: 1.50 TB\n")) << result.out;
  EXPECT_EQ(project.aws_arguments(), "");
}

TEST(RiskEndToEnd, ErrorsPrintNothingOnStandardOutput) {
  RiskProject project;
  project.write("q.sql", kSelectStar);
  project.write("broken.json", "{\"orders\": 1,}");
  project.write("latin1.sql", "SELECT 'caf\xE9'\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string aws_out;
    std::string aws_err;
    int aws_status;
    std::string err;
  };
  const Case cases[] = {
      {"missing file",
       {"risk", "missing.sql"},
       "",
       "",
       0,
       "Error: failed to read missing.sql: No such file or directory\n"},
      {"file not UTF-8",
       {"risk", "latin1.sql"},
       "",
       "",
       0,
       "Error: failed to read latin1.sql: stream did not contain valid UTF-8\n"},
      {"missing stats file",
       {"--stats-file", "missing.json", "risk", "q.sql"},
       "",
       "",
       0,
       "Error: failed to read stats file missing.json: No such file or directory\n"},
      {"stats file not JSON",
       {"--stats-file", "broken.json", "risk", "q.sql"},
       "",
       "",
       0,
       "Error: failed to parse stats file broken.json as JSON: parse error at line 1, column 14: "
       "syntax error while parsing object key - unexpected '}'; expected string literal\n"},
      {"aws fails",
       {"--athena-query-execution-id", "abc-123", "risk", "q.sql"},
       "{}",
       "\nAn error occurred (InvalidRequestException): QueryExecution abc-123 was not found\n",
       255,
       "Error: aws athena get-query-execution failed for abc-123: An error occurred "
       "(InvalidRequestException): QueryExecution abc-123 was not found\n"},
      {"aws prints nothing",
       {"--athena-query-execution-id", "abc-123", "risk", "q.sql"},
       "",
       "",
       0,
       "Error: failed to parse Athena get-query-execution output as JSON: parse error at line 1, "
       "column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', "
       "or a literal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project.answer(c.aws_out, c.aws_err, c.aws_status);
    const RunResult result = project.run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(RiskEndToEnd, AwsNotInstalled) {
  RiskProject project;
  project.write("q.sql", kSelectStar);
  TempDir empty;
  project.options().path_prefix.clear();
  project.options().env["PATH"] = empty.path().string();
  const RunResult result = project.run({"--athena-query-execution-id", "abc-123", "risk", "q.sql"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: failed to execute aws cli for Athena lookup: No such file or directory\n");
}

// Interrupted while `aws` hangs, marbleton ends aws and what aws started, then reports the
// failure; before, it died at once and left them running.
TEST(RiskEndToEnd, AnInterruptEndsAHungAws) {
  RiskProject project;
  project.write("q.sql", kSelectStar);
  const std::filesystem::path root = project.options().cwd;
  write_script(root / "bin" / "aws",
               "sleep 60 &\necho $! > '" + root.string() + "/sleeper'\nkill -TERM $PPID\nwait\n");
  const RunResult result = project.run({"--athena-query-execution-id", "abc-123", "risk", "q.sql"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: aws athena get-query-execution failed for abc-123: interrupted by signal 15 "
            "(Terminated)\n");
  std::string sleeper = read_file(root / "sleeper");
  ASSERT_FALSE(sleeper.empty());
  sleeper.pop_back();
  // Gone, or a zombie that nobody has reaped yet; a signal takes effect after kill() returns.
  bool ended = false;
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    std::ifstream stat("/proc/" + sleeper + "/stat");
    std::string line;
    ended = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    if (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(ended) << sleeper;
}

}  // namespace
}  // namespace marbleton::testing
