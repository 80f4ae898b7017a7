// The forms CI systems read (SARIF, GitHub workflow commands), finding positions and the
// baseline, run as a CI job runs them: the built binary in a real git repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "repo/git_fixture.h"
#include "support/model_server.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

// "line:col" of the GitHub command that carries `rule`, or "absent".
std::string annotated_position(const std::string& commands, const std::string& rule) {
  const std::regex pattern(",line=([0-9]+),col=([0-9]+),title=" + rule + "::");
  std::smatch match;
  if (!std::regex_search(commands, match, pattern)) {
    return "absent";
  }
  return match[1].str() + ":" + match[2].str();
}

// The Action's run step (scripts/action-run) in `repo`, review of `args` (one per line) with the
// precise analysis and the SARIF form, the built binary on PATH, the runner's files in `runner`.
RunResult run_action_step(const GitRepo& repo, const TempDir& runner, const std::string& args) {
  RunOptions options = repo.run_options();
  options.path_prefix.insert(options.path_prefix.begin(),
                             std::filesystem::path(MARBLETON_BINARY).parent_path());
  options.env["MARBLETON_COMMAND"] = "review";
  options.env["MARBLETON_FORMAT"] = "sarif";
  options.env["MARBLETON_ANALYSIS"] = "precise";
  options.env["MARBLETON_ARGS"] = args;
  options.env["RUNNER_TEMP"] = runner.path().string();
  options.env["GITHUB_STEP_SUMMARY"] = (runner.path() / "summary.md").string();
  options.env["GITHUB_OUTPUT"] = (runner.path() / "output").string();
  options.env["MARBLETON_SARIF_FILE"] = (runner.path() / "marbleton.sarif").string();
  const std::string action_run =
      (std::filesystem::path(MARBLETON_FIXTURES) / "../../scripts/action-run").string();
  return run_program(action_run, {action_run}, options);
}

// A git repository whose working directory is the repository top, the way CI checks code out.
class CiOutput : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) const {
    return run_marbleton(args, repo_.run_options());
  }
  std::string read(const std::string& relative) const { return read_file(repo_.root() / relative); }
  GitRepo repo_;
};

TEST_F(CiOutput, PositionOfEachRule) {
  struct Case {
    std::string sql;
    std::string rule;
    bool athena;
    std::string text_analysis;  // expected "line:col" of the default text analysis
    // Expected "line:col" of the precise analysis, which points at the triggering token; "absent"
    // where it rightly does not fire (an empty file reads no rows; dt is a partition column).
    std::string precise_analysis;
  };
  // Columns count characters: "naïve" is one column shorter than its bytes.
  const Case cases[] = {
      {"-- all rows\n  SELECT * FROM orders\n", "SELECT_STAR", false, "2:3", "2:10"},
      {"select a.id from a\n  join b on a.id = b.id join c on c.id = a.id join d on d.id = a.id "
       "where a.x = 1",
       "WIDE_JOIN_GRAPH", false, "2:3", "2:3"},
      {"select 1 from a join b on a.id = b.id join c on c.id = a.id where x = 1", "MULTIPLE_JOINS",
       false, "1:17", "1:17"},
      {"select id from t\nwhere name like '%x'", "LEADING_WILDCARD_LIKE", false, "2:12", "2:12"},
      {"\n\n   select id from t", "MISSING_WHERE", false, "3:4", "3:4"},
      {"", "MISSING_WHERE", false, "1:1", "absent"},
      {"select id from a\n join b on a.id = b.id", "FULL_TABLE_SCAN_LIKELY", false, "2:2", "1:11"},
      {"select 1 from a cross join b where x = 1", "CROSS_JOIN", false, "1:17", "1:17"},
      {"-- café\nselect 'naïve', x from t cross join u where 1=1", "CROSS_JOIN", false, "2:26",
       "2:26"},
      {"select 1\r\nfrom a cross join b where x=1", "CROSS_JOIN", false, "2:8", "2:8"},
      {"select 1 from a join b where x = 1", "POSSIBLE_CARTESIAN_JOIN", false, "1:17", "1:17"},
      {"select 1 from t where id in (select id from u)", "IN_SUBQUERY", false, "1:26", "1:26"},
      {"  select id from t where dt = 1", "ATHENA_MISSING_PARTITION_FILTER", true, "1:3", "absent"},
      {"  select id from t where region = 1", "ATHENA_MISSING_PARTITION_FILTER", true, "1:3",
       "1:20"},
      {"select id from t where ds = 1\norder by id", "ATHENA_ORDER_BY_WITHOUT_LIMIT", true, "2:1",
       "2:1"},
      {"select count(distinct id) from t where ds = 1 limit 1", "ATHENA_COUNT_DISTINCT", true,
       "1:8", "1:8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule + " in: " + c.sql);
    repo_.write("q.sql", c.sql);
    for (const auto& [analysis, expected] :
         {std::pair{"text", c.text_analysis}, std::pair{"precise", c.precise_analysis}}) {
      SCOPED_TRACE(analysis);
      const RunResult result =
          run({"--static-only", "--file", "q.sql", "--format", "github", "--analysis", analysis,
               "--dialect", c.athena ? "athena" : "generic"});
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(annotated_position(result.out, c.rule), expected) << result.out;
    }
  }
}

// Two commits: base with one quiet query, head changing it and adding a file in a directory
// whose name needs percent-encoding in a URI.
class CiOutputHistory : public CiOutput {
 protected:
  void SetUp() override {
    repo_.write("reports/daily.sql", "select id from orders where id = 1 limit 1\n");
    repo_.commit("base");
    repo_.git({"tag", "base"});
    repo_.write("reports/daily.sql", "select id\nfrom orders\ncross join items\n");
    repo_.write("ad hoc/all orders.sql", "-- everything\nselect * from orders\n");
    repo_.commit("head");
  }
};

TEST_F(CiOutputHistory, SarifIsValidForEveryCommandAndKeepsTheGates) {
  struct Case {
    std::vector<std::string> args;
    bool locations;
  };
  const Case cases[] = {
      {{"--static-only", "--file", "reports/daily.sql", "--fail-on", "high"}, true},
      {{"--static-only", "--sql", "select * from t"}, false},
      {{"--dir", ".", "--fail-on", "medium"}, true},
      {{"analyze", "."}, true},
      {{"analyze", ".", "--changed-only", "--changed-base", "base"}, true},
      {{"pr-review", "--base", "base"}, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) {
      shown += arg + " ";
    }
    SCOPED_TRACE(shown);
    const RunResult usual = run(c.args);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "sarif"});
    const RunResult sarif = run(args);
    EXPECT_EQ(sarif.status, usual.status);
    EXPECT_EQ(sarif.err, "");
    EXPECT_EQ(sarif_problems(sarif.out, c.locations), "");
    const auto log = nlohmann::json::parse(sarif.out);
    EXPECT_EQ(log["runs"][0]["tool"]["driver"]["name"], "marbleton");
    EXPECT_EQ(log["runs"][0]["tool"]["driver"]["version"], MARBLETON_VERSION);
    EXPECT_FALSE(log["runs"][0]["results"].empty());
  }
}

TEST_F(CiOutputHistory, PrReviewSarifShowsTheNewFindingsRelativeToTheTop) {
  const RunResult result = run({"pr-review", "--base", "base", "--format", "sarif"});
  EXPECT_EQ(result.status, 1);  // the CROSS_JOIN is a new high-risk query
  EXPECT_EQ(result.err, "");
  const auto results = nlohmann::json::parse(result.out)["runs"][0]["results"];
  std::vector<std::string> seen;
  for (const auto& item : results) {
    const auto& physical = item["locations"][0]["physicalLocation"];
    seen.push_back(item["ruleId"].get<std::string>() + " " + item["level"].get<std::string>() +
                   " " + physical["artifactLocation"]["uri"].get<std::string>() + ":" +
                   std::to_string(physical["region"]["startLine"].get<int>()) + ":" +
                   std::to_string(physical["region"]["startColumn"].get<int>()));
    EXPECT_EQ(physical["artifactLocation"]["uriBaseId"], "%SRCROOT%");
  }
  // daily.sql lost its WHERE and LIMIT, so all three of its findings are new.
  const std::vector<std::string> expected = {
      "SELECT_STAR error ad%20hoc/all%20orders.sql:2:1",
      "MISSING_WHERE warning ad%20hoc/all%20orders.sql:1:1",
      "FULL_TABLE_SCAN_LIKELY error ad%20hoc/all%20orders.sql:2:1",
      "MISSING_WHERE warning reports/daily.sql:1:1",
      "FULL_TABLE_SCAN_LIKELY error reports/daily.sql:3:7",
      "CROSS_JOIN error reports/daily.sql:3:1",
  };
  std::vector<std::string> sorted_seen = seen;
  std::vector<std::string> sorted_expected = expected;
  std::sort(sorted_seen.begin(), sorted_seen.end());
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(sorted_seen, sorted_expected);
}

TEST_F(CiOutput, GithubCommandsEscapeHostileText) {
  // A path and a model answer that try to end the command early and start one of their own.
  const std::string path = "evil,name:\n::error file=x::pwned 100%.sql";
  repo_.write(path, "select * from t where id = 1 limit 1\n");
  const RunResult files = run({"--static-only", "--file", path, "--format", "github"});
  EXPECT_EQ(files.status, 0);
  EXPECT_EQ(files.out,
            "::error file=evil%2Cname%3A%0A%3A%3Aerror file=x%3A%3Apwned 100%25.sql,line=1,col=1,"
            "title=SELECT_STAR::SELECT * — Select star reads unnecessary columns and usually "
            "increases scan cost\n"
            "::notice title=marbleton::1 finding(s): 1 HIGH, 0 MEDIUM, 0 LOW, 0 UNKNOWN\n");

  ModelServer server;
  const nlohmann::json answer = {{"summary", "x"},
                                 {"findings",
                                  {{{"rule_id", "A,B::C"},
                                    {"severity", "low"},
                                    {"message", "boom\r\n::warning::injected 100%"},
                                    {"why_it_matters", "50%\n"}}}}};
  server.respond_json(
      200, nlohmann::json{{"choices",
                           {{{"message", {{"role", "assistant"}, {"content", answer.dump()}}}}}}}
               .dump());
  repo_.write("q.sql", "select id from t where id = 1 limit 1\n");
  RunOptions options;
  options.cwd = repo_.root();
  options.env = {{"LOCAL_LLM_MODEL", "m"}, {"LOCAL_LLM_BASE_URL", server.base_url()}};
  const RunResult model =
      run_marbleton({"--provider", "local", "--file", "q.sql", "--format", "github"}, options);
  EXPECT_EQ(model.err, "");
  EXPECT_EQ(model.status, 0);
  EXPECT_EQ(model.out,
            "::notice file=q.sql,line=1,col=1,title=A%2CB%3A%3AC::boom%0D%0A::warning::injected "
            "100%25 — 50%25%0A\n"
            "::notice title=marbleton::1 finding(s): 0 HIGH, 0 MEDIUM, 1 LOW, 0 UNKNOWN\n");
}

TEST_F(CiOutput, BaselineRoundTrip) {
  repo_.write("old/orders.sql", "select * from orders\n");
  repo_.write("old/items.sql", "select id from items where id = 1\n");
  repo_.commit("legacy");

  // Adopt: record what the old repository already has.
  RunResult wrote = run({"--dir", ".", "--fail-on", "high", "--write-baseline", "baseline.json"});
  EXPECT_EQ(wrote.status, 0);
  EXPECT_EQ(wrote.out, "");
  EXPECT_EQ(wrote.err, "Wrote 3 finding(s) to baseline baseline.json\n");
  const std::string recorded = read("baseline.json");
  const auto entries = nlohmann::json::parse(recorded)["findings"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["path"], "old/orders.sql");
  EXPECT_EQ(entries[0]["rule_id"], "FULL_TABLE_SCAN_LIKELY");
  EXPECT_EQ(entries[1]["rule_id"], "MISSING_WHERE");
  EXPECT_EQ(entries[2]["rule_id"], "SELECT_STAR");
  // Stable: the same findings give the same bytes, even after the query moves down.
  repo_.write("old/orders.sql", "\n\n\nselect *   from orders\n");
  run({"--dir", ".", "--write-baseline", "again.json"});
  EXPECT_EQ(read("again.json"), recorded);

  const std::vector<std::string> gated = {"--dir", ".",          "--fail-on",
                                          "high",  "--baseline", "baseline.json"};
  RunResult adopted = run(gated);
  EXPECT_EQ(adopted.status, 0);
  EXPECT_EQ(adopted.err, "");
  EXPECT_EQ(adopted.out,
            "\nScanned 2 SQL file(s)\n\n./old/items.sql\n  Estimated Cost Impact: low\n"
            "\n./old/orders.sql\n  Estimated Cost Impact: high\n");

  // A new finding fails the gate; only it is shown.
  repo_.write("new/report.sql", "select * from users where id = 1\n");
  RunResult added = run(gated);
  EXPECT_EQ(added.status, 1);
  std::vector<std::string> annotate = gated;
  annotate.insert(annotate.end(), {"--format", "github"});
  RunResult annotated = run(annotate);
  EXPECT_EQ(annotated.status, 1);
  EXPECT_EQ(annotated.out,
            "::error file=new/report.sql,line=1,col=1,title=SELECT_STAR::SELECT * — Select star "
            "reads unnecessary columns and usually increases scan cost\n"
            "::notice title=marbleton::1 finding(s): 1 HIGH, 0 MEDIUM, 0 LOW, 0 UNKNOWN\n");

  // Fixing an old query is counted, never an error.
  repo_.write("old/orders.sql", "select id from orders where id = 1\n");
  RunResult fixed = run(annotate);
  EXPECT_EQ(fixed.status, 1);
  EXPECT_EQ(fixed.err, "Baseline: 3 recorded finding(s) fixed\n");

  // analyze counts and pr-review's gate leave recorded findings out as well.
  RunResult counted = run({"analyze", ".", "--json", "--baseline", "baseline.json"});
  EXPECT_EQ(nlohmann::json::parse(counted.out)["summary"]["high_files"], 1);
  repo_.commit("new report");
  repo_.write("new/other.sql", "select 1 from a cross join b where x = 1\n");
  repo_.commit("cross join");
  RunResult pr = run({"pr-review", "--base", "HEAD~2", "--ci"});
  EXPECT_EQ(pr.status, 1);
  run({"pr-review", "--base", "HEAD~2", "--write-baseline", "pr.json"});
  RunResult accepted = run({"pr-review", "--base", "HEAD~2", "--ci", "--baseline", "pr.json"});
  EXPECT_EQ(accepted.status, 0) << accepted.out;
  EXPECT_NE(accepted.out.find("PASS"), std::string::npos) << accepted.out;
}

TEST_F(CiOutput, MarkdownOfAPullRequestFitsOneComment) {
  // Long paths make a few dozen files outgrow a comment; the 2,000-file case is a unit test of
  // the renderer, since git takes minutes to show that many files twice.
  repo_.write("README", "base\n");
  repo_.commit("base");
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                           std::string(200, 'e') + "/" + std::string(200, 'p') + "/" +
                           std::string(200, 'r') + "/";
  const int files = 60;
  for (int i = 0; i < files; ++i) {
    repo_.write(deep + "q" + std::to_string(i) + ".sql", "select * from t cross join u\n");
  }
  repo_.commit("head");
  const RunResult result = run({"pr-review", "--base", "HEAD~1", "--markdown"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_LE(result.out.size(), 65536u);
  EXPECT_TRUE(result.out.starts_with("# Tessaline PR Review\n\n## Summary\n\n")) << result.out;
  EXPECT_NE(result.out.find("- **Changed SQL files:** 60\n"), std::string::npos);
  EXPECT_NE(result.out.find("This PR introduces new SQL risk regressions.\n"), std::string::npos);
  std::size_t shown = 0;
  for (std::size_t at = result.out.find("\n### `"); at != std::string::npos;
       at = result.out.find("\n### `", at + 1)) {
    ++shown;
  }
  ASSERT_GT(shown, 0u);
  ASSERT_LT(shown, static_cast<std::size_t>(files));
  EXPECT_TRUE(result.out.ends_with("\n\n_" + std::to_string(files - shown) +
                                   " more file(s) not shown to stay within the comment size "
                                   "limit; `--json` has them all._\n"))
      << result.out.substr(result.out.size() - 200);
}

// A repository too big for one code-scanning run: 9,000 files with three findings each.
TEST_F(CiOutput, ManyFindingsStayWithinGithubsLimitsMostSevereFirst) {
  for (int i = 0; i < 9000; ++i) {
    repo_.write("models/q" + std::to_string(i) + ".sql", "select * from orders\n");
  }
  const RunResult sarif = run({"--dir", ".", "--format", "sarif", "--fail-on", "high"});
  EXPECT_EQ(sarif.status, 1);
  EXPECT_EQ(sarif.err, "");
  EXPECT_EQ(sarif_problems(sarif.out, true), "");
  const auto run_log = nlohmann::json::parse(sarif.out)["runs"][0];
  ASSERT_EQ(run_log["results"].size(), 25000u);
  // Two HIGH findings per file (SELECT_STAR, FULL_TABLE_SCAN_LIKELY) come first; the MEDIUM
  // MISSING_WHERE findings fill the rest.
  EXPECT_EQ(run_log["results"][17999]["level"], "error");
  EXPECT_EQ(run_log["results"][18000]["level"], "warning");
  EXPECT_EQ(run_log["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"],
            "2000 of 27000 results left out: code scanning accepts at most 25000 per run, so "
            "the first 100 of every rule and then the most severe are kept");

  const RunResult github = run({"--dir", ".", "--format", "github"});
  EXPECT_EQ(github.status, 0);
  EXPECT_TRUE(github.out.starts_with("::error ")) << github.out.substr(0, 200);
  const std::size_t first_warning = github.out.find("\n::warning ");
  EXPECT_NE(first_warning, std::string::npos);
  EXPECT_EQ(github.out.find("\n::error ", first_warning), std::string::npos);
  EXPECT_TRUE(github.out.ends_with(
      "\n::notice title=marbleton::27000 finding(s): 18000 HIGH, 9000 MEDIUM, 0 LOW, 0 UNKNOWN\n"));
}

// 26,000 statements that select every column (HIGH) ahead of ten unbounded DELETEs (HIGH too):
// past the code-scanning limit every rule keeps its first results, so the DELETEs reach the
// upload and the job summary the Action writes from it.
TEST_F(CiOutput, EveryRuleReachesTheUploadPastTheLimit) {
  std::string sql;
  for (int i = 0; i < 26000; ++i) {
    sql += "SELECT * FROM orders WHERE id = 1;\n";
  }
  for (int i = 0; i < 10; ++i) {
    sql += "DELETE FROM users;\n";
  }
  repo_.write("big.sql", sql);
  const RunResult sarif = run({"check", "--analysis", "precise", "--format", "sarif", "big.sql"});
  EXPECT_EQ(sarif.status, 0);
  EXPECT_EQ(sarif.err, "");
  EXPECT_EQ(sarif_problems(sarif.out, true), "");
  const auto run_log = nlohmann::json::parse(sarif.out)["runs"][0];
  ASSERT_EQ(run_log["results"].size(), 25000u);
  std::vector<int> delete_lines;
  for (const auto& result : run_log["results"]) {
    if (result["ruleId"] == "UNBOUNDED_DELETE_UPDATE") {
      delete_lines.push_back(
          result["locations"][0]["physicalLocation"]["region"]["startLine"].get<int>());
    }
  }
  EXPECT_EQ(delete_lines, (std::vector<int>{26001, 26002, 26003, 26004, 26005, 26006, 26007, 26008,
                                            26009, 26010}));
  EXPECT_EQ(run_log["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"],
            "1020 of 26020 results left out: code scanning accepts at most 25000 per run, so "
            "the first 100 of every rule and then the most severe are kept");

  // The Action's run step, with the built binary on PATH: its table of 1,000 rows shows them.
  TempDir runner;
  const RunResult action = run_action_step(repo_, runner, "--static-only\n--file\nbig.sql");
  EXPECT_EQ(action.status, 0) << action.err;
  const std::string summary = read_file(runner.path() / "summary.md");
  const std::string delete_row = "\n| HIGH | UNBOUNDED_DELETE_UPDATE |";
  std::size_t rows = 0;
  std::size_t deletes = 0;
  for (std::size_t at = summary.find("\n| "); at != std::string::npos;
       at = summary.find("\n| ", at + 1)) {
    ++rows;
    deletes += summary.compare(at, delete_row.size(), delete_row) == 0 ? 1 : 0;
  }
  EXPECT_EQ(rows, 1001u);  // the heading and 1,000 findings
  EXPECT_EQ(deletes, 10u);
  EXPECT_NE(summary.find("| HIGH | UNBOUNDED_DELETE_UPDATE | big.sql:26010:1 |"),
            std::string::npos);
  EXPECT_NE(summary.find("\n24000 more finding(s) not shown here;"), std::string::npos)
      << summary.substr(0, 500);
  // Outputs are written as name<<DELIMITER blocks: the value is the line after the name's.
  const std::string outputs = read_file(runner.path() / "output");
  const std::size_t findings = outputs.find("findings<<");
  ASSERT_NE(findings, std::string::npos) << outputs;
  const std::size_t value = outputs.find('\n', findings) + 1;
  EXPECT_EQ(outputs.compare(value, 6, "26020\n"), 0) << outputs;
}

// A right-to-left override in a file name reaches the job summary's table escaped, as marbleton
// writes it in its own text forms, not as the character that would show the name reversed.
TEST_F(CiOutput, TheJobSummaryEscapesControlsInNames) {
  repo_.write("sql/x\xE2\x80\xAEy.sql", "SELECT * FROM t WHERE id = 1;\n");
  TempDir runner;
  const RunResult action =
      run_action_step(repo_, runner, "--static-only\n--file\nsql/x\xE2\x80\xAEy.sql");
  EXPECT_EQ(action.status, 0) << action.err;
  const std::string summary = read_file(runner.path() / "summary.md");
  EXPECT_NE(summary.find("\n| HIGH | SELECT_STAR | sql/x\\xe2\\x80\\xaey.sql:1:8 |"),
            std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("\xE2\x80\xAE"), std::string::npos);
}

TEST_F(CiOutput, BaselineAndFormatErrors) {
  repo_.write("q.sql", "select 1\n");
  repo_.write("bad.json", "{\"version\": 1, \"findings\": [{\"path\": \"q.sql\"}]}");
  repo_.write("broken.json", "{");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"--file", "q.sql", "--static-only", "--baseline", "missing.json"},
       1,
       "Error: failed to read baseline missing.json: No such file or directory\n"},
      {{"--file", "q.sql", "--static-only", "--baseline", "broken.json"},
       1,
       "Error: failed to read baseline broken.json: not valid JSON\n"},
      {{"analyze", ".", "--baseline", "bad.json"},
       1,
       "Error: failed to read baseline bad.json: not a baseline: entry 0 needs the texts "
       "\"path\", \"rule_id\" and \"fingerprint\"\n"},
      {{"--file", "q.sql", "--format", "sarif", "--json"},
       2,
       "error: the argument '--format <FORMAT>' cannot be used with '--json'\n"},
      {{"pr-review", "--base", "HEAD", "--ci", "--format", "github"},
       2,
       "error: the argument '--ci' cannot be used with '--format <FORMAT>'\n"},
      {{"risk", "q.sql", "--format", "sarif"},
       2,
       "error: --format, --baseline and --write-baseline apply only to the review without a "
       "subcommand, check, analyze and pr-review\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, c.err_start.size()), c.err_start);
  }
}

}  // namespace
}  // namespace marbleton::testing
