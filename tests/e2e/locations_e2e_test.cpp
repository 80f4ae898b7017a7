// Where findings point in every output, the baseline across ordinary edits, and the suppression
// markers' warnings: the built binary in a real git repository, as a user and a CI job run it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

class Locations : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) const {
    return run_marbleton(args, repo_.run_options());
  }
  GitRepo repo_;
};

constexpr const char* kReport =
    "SELECT * FROM orders;\n"
    "SELECT id FROM users WHERE id = 1;\n";

TEST_F(Locations, JsonFindingsCarryTheirPositionsAfterTheKeysTheyHad) {
  repo_.write("q.sql", "-- orders\n  SELECT * FROM orders WHERE id = 1;\n");
  for (const auto& [analysis, column] : {std::pair{"text", 3}, std::pair{"precise", 10}}) {
    SCOPED_TRACE(analysis);
    const RunResult file =
        run({"--static-only", "--file", "q.sql", "--json", "--analysis", analysis});
    const RunResult dir = run({"--static-only", "--dir", ".", "--json", "--analysis", analysis});
    const RunResult check = run({"check", "q.sql", "--json", "--analysis", analysis});
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(dir.status, 0) << dir.err;
    ASSERT_EQ(check.status, 0) << check.err;
    const auto file_json = nlohmann::ordered_json::parse(file.out);
    const auto dir_json = nlohmann::ordered_json::parse(dir.out);
    for (const auto* finding : {&file_json["findings"][0], &dir_json[0]["findings"][0]}) {
      ASSERT_TRUE(finding->is_object());
      std::vector<std::string> keys;
      for (const auto& item : finding->items()) {
        keys.push_back(item.key());
      }
      EXPECT_EQ(keys, (std::vector<std::string>{"rule_id", "severity", "message", "why_it_matters",
                                                "evidence", "line", "column", "locations"}));
      EXPECT_EQ((*finding)["rule_id"], "SELECT_STAR");
      EXPECT_EQ((*finding)["line"], 2);
      EXPECT_EQ((*finding)["column"], column);
      EXPECT_EQ((*finding)["locations"],
                nlohmann::ordered_json::parse(
                    "[{\"line\": 2, \"column\": " + std::to_string(column) + "}]"));
    }
    EXPECT_EQ(nlohmann::ordered_json::parse(check.out)[0]["findings"], dir_json[0]["findings"]);
  }
}

TEST_F(Locations, CompactLinesForEveryCommand) {
  repo_.write("sql/q.sql", "select 1 from a cross join b where x = 1;\n");
  const std::string line = "sql/q.sql:1:17: HIGH CROSS_JOIN CROSS JOIN\n";
  const std::vector<std::vector<std::string>> commands = {
      {"--static-only", "--file", "sql/q.sql", "--format", "compact"},
      {"--static-only", "--dir", "sql", "--format", "compact"},
      {"check", "sql/q.sql", "--format", "compact"},
      {"analyze", "sql", "--format", "compact"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, line);
  }
  // From a subdirectory the path is still the one from the repository top.
  const RunResult inside = run_marbleton({"check", "q.sql", "--format", "compact"},
                                         repo_.run_options(repo_.root() / "sql"));
  EXPECT_EQ(inside.out, line);
  // SQL given on the command line has no file.
  const RunResult inline_sql =
      run({"--static-only", "--sql", "select 1 from a cross join b where x = 1", "--format",
           "compact"});
  EXPECT_EQ(inline_sql.out, "-:1:17: HIGH CROSS_JOIN CROSS JOIN\n");
}

TEST_F(Locations, BaselineHoldsAcrossOrdinaryEditsInBothAnalyses) {
  for (const std::string analysis : {"text", "precise"}) {
    SCOPED_TRACE(analysis);
    repo_.write("models/report.sql", kReport);
    const RunResult written = run({"check", "models/report.sql", "--analysis", analysis,
                                   "--write-baseline", "baseline.json"});
    ASSERT_EQ(written.status, 0) << written.err;
    ASSERT_EQ(written.out, "");

    // A comment line on top, a statement moved down, and the other statement changed.
    repo_.write("models/report.sql",
                "-- Daily orders report\n"
                "\n"
                "select *   from ORDERS; -- all of them\n"
                "SELECT id, name FROM users WHERE id = 2;\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "models/report.sql"},
          std::vector<std::string>{"--static-only", "--dir", "models"}}) {
      std::vector<std::string> full = args;
      full.insert(full.end(), {"--analysis", analysis, "--baseline", "baseline.json", "--fail-on",
                               "high", "--format", "compact"});
      const RunResult kept = run(full);
      EXPECT_EQ(kept.status, 0) << kept.out;
      EXPECT_EQ(kept.out, "");
      EXPECT_EQ(kept.err, "");
    }

    // Changing the recorded statement itself makes its findings new, and the recorded ones
    // count as fixed.
    repo_.write("models/report.sql", "SELECT * FROM orders_v2;\n");
    const RunResult changed = run({"check", "models/report.sql", "--analysis", analysis,
                                   "--baseline", "baseline.json", "--format", "compact"});
    EXPECT_NE(changed.out, "");
    EXPECT_NE(changed.err.find("recorded finding(s) fixed"), std::string::npos) << changed.err;
  }
}

TEST_F(Locations, PreciseAnalysisReportsAnAppendedStatementAsNew) {
  repo_.write("report.sql", kReport);
  ASSERT_EQ(
      run({"check", "report.sql", "--analysis", "precise", "--write-baseline", "b.json"}).status,
      0);
  repo_.write("report.sql", std::string("-- note\n") + kReport + "DELETE FROM users;\n");
  const RunResult result = run({"check", "report.sql", "--analysis", "precise", "--baseline",
                                "b.json", "--fail-on", "high", "--format", "compact"});
  EXPECT_EQ(result.status, 1);
  // The new statement is a new place of the recorded missing WHERE too.
  EXPECT_EQ(result.out,
            "report.sql:4:1: MEDIUM MISSING_WHERE No WHERE clause\n"
            "report.sql:4:1: HIGH UNBOUNDED_DELETE_UPDATE UPDATE or DELETE without WHERE\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(Locations, FixedCountsOnlyWhatNoFindingMatches) {
  repo_.write("a.sql", "SELECT * FROM a;\n");
  repo_.write("b.sql", "SELECT * FROM b;\n");
  ASSERT_EQ(run({"check", "a.sql", "b.sql", "--write-baseline", "b.json"}).status, 0);
  repo_.write("a.sql", "-- edited comment only\nSELECT *\n  FROM a;\n");
  repo_.write("b.sql", "SELECT id FROM b WHERE id = 1;\n");
  const RunResult result = run({"check", "a.sql", "b.sql", "--baseline", "b.json"});
  // b.sql's findings are gone; a.sql's are all still there.
  EXPECT_NE(result.err.find("Baseline: "), std::string::npos);
  const RunResult a_only = run({"check", "a.sql", "--baseline", "b.json"});
  EXPECT_EQ(a_only.err, "");
}

TEST_F(Locations, MisspeltMarkersWarnWithoutChangingTheReport) {
  const std::string clean = "SELECT * FROM t WHERE id = 1\n";
  repo_.write("clean.sql", clean);
  repo_.write("q.sql",
              "-- marbleton: disable=SELECT_STRA\n"
              "-- marbleton:disable=SELECT_STAR\n"
              "/* marbleton disable=SELECT_STAR */\n"
              "-- marbleton: disable = SELECT_STAR\n"
              "-- marbleton: disable-next-statement=NOPE\n" +
                  clean);
  const RunResult plain = run({"check", "clean.sql", "--fail-on", "high"});
  const RunResult marked = run({"check", "q.sql", "--fail-on", "high"});
  EXPECT_EQ(marked.status, plain.status);
  EXPECT_EQ(marked.err,
            "q.sql:1:4: warning: suppression marker names no rule: SELECT_STRA\n"
            "q.sql:2:4: warning: malformed suppression marker: write \"marbleton: disable=RULE\", "
            "\"marbleton: disable-next-statement=RULE\" or \"marbleton: disable-statement=RULE\"\n"
            "q.sql:3:4: warning: malformed suppression marker: write \"marbleton: disable=RULE\", "
            "\"marbleton: disable-next-statement=RULE\" or \"marbleton: disable-statement=RULE\"\n"
            "q.sql:4:4: warning: malformed suppression marker: write \"marbleton: disable=RULE\", "
            "\"marbleton: disable-next-statement=RULE\" or \"marbleton: disable-statement=RULE\"\n"
            "q.sql:5:4: warning: suppression marker names no rule: NOPE\n");
}

TEST_F(Locations, AnalyzeAndPrReviewWarnOfMarkersToo) {
  repo_.write("sql/base.sql", "select id from t where id = 1\n");
  repo_.commit("base");
  repo_.git({"tag", "base"});
  repo_.write("sql/q.sql", "-- marbleton: disable=SELECT_STRA\nselect * from t\n");
  repo_.commit("head");
  const std::string warning =
      "sql/q.sql:1:4: warning: suppression marker names no rule: SELECT_STRA\n";
  const RunResult analyze = run({"analyze", "sql"});
  EXPECT_EQ(analyze.status, 0);
  EXPECT_EQ(analyze.err, warning);
  const RunResult review = run({"pr-review", "--base", "base", "--json"});
  EXPECT_EQ(review.err, warning);
}

TEST_F(Locations, PerStatementMarkersInTheTextAnalysisActOnTheWholeFile) {
  repo_.write("q.sql",
              "-- marbleton: disable-next-statement=SELECT_STAR\n"
              "SELECT * FROM a WHERE id = 1;\n"
              "SELECT * FROM b WHERE id = 1;\n");
  const RunResult text = run({"check", "q.sql", "--format", "compact"});
  EXPECT_EQ(text.out.find("SELECT_STAR"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "");
}

// Eight statements that each select every column: one finding in the text report and the JSON
// (risk unchanged), eight places everywhere a location is its own line or result.
TEST_F(Locations, EveryStatementThatBreaksARuleIsALocationOfItsFinding) {
  std::string sql;
  std::string compact;
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    sql += "SELECT * FROM t" + n + " WHERE id = " + n + ";\n";
    compact += "q.sql:" + n + ":8: HIGH SELECT_STAR SELECT *\n";
  }
  repo_.write("q.sql", sql);
  const RunResult lines = run({"check", "q.sql", "--analysis", "precise", "--format", "compact"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out, compact);

  const RunResult sarif = run({"check", "q.sql", "--analysis", "precise", "--format", "sarif"});
  ASSERT_EQ(sarif.status, 0) << sarif.err;
  EXPECT_EQ(sarif_problems(sarif.out, true), "");
  const auto results = nlohmann::json::parse(sarif.out)["runs"][0]["results"];
  ASSERT_EQ(results.size(), 8u);
  std::set<std::string> fingerprints;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i]["ruleId"], "SELECT_STAR");
    EXPECT_EQ(results[i]["locations"][0]["physicalLocation"]["region"]["startLine"], i + 1);
    fingerprints.insert(results[i]["partialFingerprints"]["marbleton/v1"].get<std::string>());
  }
  EXPECT_EQ(fingerprints.size(), 8u);

  const RunResult github = run({"check", "q.sql", "--analysis", "precise", "--format", "github"});
  EXPECT_NE(github.out.find("::notice title=marbleton::8 finding(s): 8 HIGH, 0 MEDIUM, 0 LOW"),
            std::string::npos)
      << github.out;

  const RunResult text = run({"--static-only", "--file", "q.sql", "--analysis", "precise"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string why = "Select star reads unnecessary columns";
  const std::size_t first = text.out.find(why);
  ASSERT_NE(first, std::string::npos) << text.out;
  EXPECT_EQ(text.out.find(why, first + 1), std::string::npos) << text.out;

  const RunResult json =
      run({"--static-only", "--file", "q.sql", "--analysis", "precise", "--json"});
  const auto findings = nlohmann::json::parse(json.out)["findings"];
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["locations"].size(), 8u);
  EXPECT_EQ(findings[0]["line"], 1);
}

TEST_F(Locations, PerStatementMarkersSilenceOneStatementAndNotTheNext) {
  repo_.write("q.sql",
              "-- marbleton: disable-next-statement=SELECT_STAR\n"
              "SELECT * FROM a WHERE id = 1;\n"
              "SELECT * FROM b WHERE id = 1;\n"
              "SELECT * FROM c WHERE id = 1; -- marbleton: disable-statement=SELECT_STAR\n"
              "SELECT * FROM d WHERE id = 1;\n");
  const RunResult result = run({"check", "q.sql", "--analysis", "precise", "--format", "compact"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "q.sql:3:8: HIGH SELECT_STAR SELECT *\n"
            "q.sql:5:8: HIGH SELECT_STAR SELECT *\n");
  // All of them silenced one by one: no finding left.
  repo_.write("q.sql",
              "-- marbleton: disable-next-statement=SELECT_STAR\n"
              "SELECT * FROM a WHERE id = 1;\n"
              "SELECT * FROM b WHERE id = 1; -- marbleton: disable-statement=SELECT_STAR\n");
  const RunResult none = run({"check", "q.sql", "--analysis", "precise", "--format", "compact"});
  EXPECT_EQ(none.out, "");
}

// A marker inside a string literal is the query's data: in the precise analysis it silences
// nothing, and the gate fails on the DELETE after it. In a template comment it is a comment. The
// text analysis reads markers anywhere, as it always did.
// A byte order mark counts as no column wherever a place is computed: both analyses, the
// server's reading and the marker warnings agree on the columns of the first line.
TEST_F(Locations, AByteOrderMarkCountsNoColumn) {
  repo_.write("q.sql", "\xEF\xBB\xBFSELECT * FROM t; -- marbleton:disable=SELECT_STAR\n");
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case cases[] = {
      {{"--analysis", "text"},
       "q.sql:1:1: HIGH SELECT_STAR SELECT *\n"
       "q.sql:1:1: MEDIUM MISSING_WHERE No WHERE clause\n"
       "q.sql:1:1: HIGH FULL_TABLE_SCAN_LIKELY Likely full table scan\n"},
      {{"--analysis", "precise"},
       "q.sql:1:8: HIGH SELECT_STAR SELECT *\n"
       "q.sql:1:1: MEDIUM MISSING_WHERE No WHERE clause\n"
       "q.sql:1:10: HIGH FULL_TABLE_SCAN_LIKELY Likely full table scan\n"},
      {{"--analysis", "precise", "--dialect", "postgres"},
       "q.sql:1:8: HIGH SELECT_STAR SELECT *\n"
       "q.sql:1:1: MEDIUM MISSING_WHERE No WHERE clause\n"
       "q.sql:1:10: HIGH FULL_TABLE_SCAN_LIKELY Likely full table scan\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> args{"check", "--format", "compact", "q.sql"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.rfind("q.sql:1:21: warning: ", 0), 0u) << r.err;
  }
}

TEST_F(Locations, PreciseMarkersInsideLiteralsSilenceNothing) {
  repo_.write("q.sql",
              "SELECT 'marbleton: disable-next-statement=UNBOUNDED_DELETE_UPDATE\n' AS note; "
              "DELETE FROM users;\n");
  const RunResult precise = run({"check", "--analysis", "precise", "--fail-on", "high", "q.sql"});
  EXPECT_EQ(precise.status, 1);
  EXPECT_EQ(precise.err, "");
  EXPECT_EQ(precise.out,
            "\nScanned 1 SQL file(s)\n\nq.sql\n  Estimated Cost Impact: high\n"
            "  - [MEDIUM] MISSING_WHERE: No WHERE clause\n"
            "  - [HIGH] UNBOUNDED_DELETE_UPDATE: UPDATE or DELETE without WHERE\n");
  const RunResult text =
      run({"check", "--analysis", "text", "--fail-on", "high", "--format", "compact", "q.sql"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "q.sql:1:1: MEDIUM MISSING_WHERE No WHERE clause\n");

  repo_.write("t.sql",
              "{# marbleton: disable-next-statement=UNBOUNDED_DELETE_UPDATE #}\n"
              "DELETE FROM users;\n"
              "SELECT 'marbleton: disable=NO_SUCH_RULE' AS note;\n");
  const RunResult templated =
      run({"check", "--analysis", "precise", "--fail-on", "high", "--format", "compact", "t.sql"});
  EXPECT_EQ(templated.status, 0);
  EXPECT_EQ(templated.err, "");
  EXPECT_EQ(templated.out, "t.sql:2:1: MEDIUM MISSING_WHERE No WHERE clause\n");
}

// A second statement breaking a rule the baseline records for the file is new in the precise
// analysis (only it is shown, and the gate fails); the text analysis reads the file as one query,
// where the rule stays recorded.
TEST_F(Locations, PreciseBaselineReportsAnAppendedSelectStarAsNew) {
  for (const std::string analysis : {"precise", "text"}) {
    SCOPED_TRACE(analysis);
    repo_.write("report.sql", "SELECT * FROM orders WHERE id = 1;\n");
    ASSERT_EQ(
        run({"check", "report.sql", "--analysis", analysis, "--write-baseline", "b.json"}).status,
        0);
    repo_.write("report.sql",
                "SELECT * FROM orders WHERE id = 1;\nSELECT * FROM users WHERE id = 2;\n");
    const RunResult result = run({"check", "report.sql", "--analysis", analysis, "--baseline",
                                  "b.json", "--fail-on", "high", "--format", "compact"});
    EXPECT_EQ(result.err, "");
    if (analysis == "precise") {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "report.sql:2:8: HIGH SELECT_STAR SELECT *\n");
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, "");
    }
  }
}

}  // namespace
}  // namespace marbleton::testing
