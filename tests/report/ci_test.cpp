#include "report/ci.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "analyzer/locate.h"
#include "support/support.h"

namespace marbleton::report {
namespace {

Finding finding(std::string rule_id, Severity severity, Position position) {
  return Finding{std::move(rule_id), severity, "message", "why", {"evidence"}, position, {}};
}

std::vector<LocatedFinding> locate_findings(std::string_view path, std::string_view sql,
                                            const std::vector<Finding>& findings) {
  return analyzer::locate_findings(path, sql, findings);
}

TEST(WorkflowCommandEscaping, Cases) {
  struct Case {
    std::string input;
    std::string data;
    std::string property;
  };
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"100%", "100%25", "100%25"},
      {"a\r\nb", "a%0D%0Ab", "a%0D%0Ab"},
      {"x::error::y", "x::error::y", "x%3A%3Aerror%3A%3Ay"},
      {"a,b", "a,b", "a%2Cb"},
      {"%0A", "%250A", "%250A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escape_command_data(c.input), c.data);
    EXPECT_EQ(escape_command_property(c.input), c.property);
  }
}

TEST(GithubCommands, OneLinePerFindingMostSevereFirstThenACount) {
  const std::vector<LocatedFinding> findings = {
      {"a.sql", finding("HIGH_RULE", Severity::high, {3, 7}), "f1"},
      {"dir/b.sql", finding("MEDIUM_RULE", Severity::medium, {1, 1}), "f2"},
      {"c.sql", finding("LOW_RULE", Severity::low, {2, 2}), "f3"},
      {"c.sql", finding("MODEL", Severity::unknown, {0, 0}), "f4"},
      {"", finding("INLINE", Severity::high, {1, 5}), "f5"},
  };
  EXPECT_EQ(render_github_commands(findings),
            "::error file=a.sql,line=3,col=7,title=HIGH_RULE::message — why\n"
            "::error title=INLINE::message — why\n"
            "::warning file=dir/b.sql,line=1,col=1,title=MEDIUM_RULE::message — why\n"
            "::notice file=c.sql,line=2,col=2,title=LOW_RULE::message — why\n"
            "::notice file=c.sql,line=1,col=1,title=MODEL::message — why\n"
            "::notice title=marbleton::5 finding(s): 2 HIGH, 1 MEDIUM, 1 LOW, 1 UNKNOWN\n");
  EXPECT_EQ(render_github_commands({}),
            "::notice title=marbleton::0 finding(s): 0 HIGH, 0 MEDIUM, 0 LOW, 0 UNKNOWN\n");
}

TEST(Fingerprints, FollowTheStatementNotItsLine) {
  const std::vector<Finding> at_top = {finding("R", Severity::high, {1, 1})};
  const std::vector<Finding> moved = {finding("R", Severity::high, {4, 3})};
  const auto before = locate_findings("./q.sql", "select *\n  from t;", at_top);
  const auto after = locate_findings("q.sql", "select 1 from u;\n\n\n  select * from\tt;", moved);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(before[0].path, "q.sql");
  EXPECT_EQ(before[0].fingerprint, after[0].fingerprint);
  EXPECT_EQ(before[0].legacy_fingerprint, after[0].legacy_fingerprint);
  EXPECT_EQ(before[0].fingerprint.size(), 16u);
  // Comments, the case of keywords and names, and the white space inside the statement aside.
  const auto edited = locate_findings("q.sql", "-- a new comment\nSELECT * /* note */\n FROM T;",
                                      {finding("R", Severity::high, {2, 1})});
  EXPECT_EQ(edited[0].fingerprint, before[0].fingerprint);
  EXPECT_NE(edited[0].legacy_fingerprint, before[0].legacy_fingerprint);
  // Another path, rule or statement is another finding.
  EXPECT_NE(locate_findings("r.sql", "select * from t", at_top)[0].fingerprint,
            before[0].fingerprint);
  EXPECT_NE(locate_findings("q.sql", "select * from u", at_top)[0].fingerprint,
            before[0].fingerprint);
  EXPECT_NE(locate_findings("q.sql", "select * from t", {finding("S", Severity::high, {1, 1})})[0]
                .fingerprint,
            before[0].fingerprint);
  // The same rule twice on one statement (a model may repeat itself) stays two entries.
  const auto twice = locate_findings("q.sql", "select 1", {at_top[0], at_top[0]});
  EXPECT_EQ(twice[1].fingerprint, twice[0].fingerprint + "/2");
}

TEST(Baseline, WrittenSortedAndReadBack) {
  const std::vector<LocatedFinding> findings = {
      {"b.sql", finding("SELECT_STAR", Severity::high, {1, 1}), "2222"},
      {"a.sql", finding("MISSING_WHERE", Severity::medium, {1, 1}), "1111"},
      {"b.sql", finding("SELECT_STAR", Severity::high, {1, 1}), "2222"},
  };
  const std::string text = write_baseline(findings);
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": 2,\n"
            "  \"findings\": [\n"
            "    {\n"
            "      \"path\": \"a.sql\",\n"
            "      \"rule_id\": \"MISSING_WHERE\",\n"
            "      \"fingerprint\": \"1111\"\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"b.sql\",\n"
            "      \"rule_id\": \"SELECT_STAR\",\n"
            "      \"fingerprint\": \"2222\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  auto read = parse_baseline(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read,
            (Baseline{{"a.sql", "MISSING_WHERE", "1111"}, {"b.sql", "SELECT_STAR", "2222"}}));
}

TEST(Baseline, MalformedFilesAreErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "not valid JSON"},
      {"[]", "not a baseline: expected an object with \"version\": 2 (or 1)"},
      {"{\"version\": 3, \"findings\": []}",
       "not a baseline: expected an object with \"version\": 2 (or 1)"},
      {"{\"version\": 1}", "not a baseline: \"findings\" must be an array"},
      {"{\"version\": 1, \"findings\": [{\"path\": \"a\", \"rule_id\": \"R\", \"fingerprint\": "
       "3}]}",
       "not a baseline: entry 0 needs the texts \"path\", \"rule_id\" and \"fingerprint\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_baseline(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.error);
  }
}

TEST(Baseline, DropsRecordedFindingsAndRewritesTheStaticSummary) {
  SqlExplanation explanation;
  explanation.summary = "Static analysis found 2 structured finding(s).";
  explanation.confidence = "medium";
  explanation.anti_patterns = {"message", "other"};
  explanation.findings = {finding("A", Severity::high, {1, 1}),
                          finding("B", Severity::low, {1, 1})};
  explanation.findings[1].message = "other";
  const auto located = locate_findings("q.sql", "select 1", explanation.findings);
  const Baseline baseline = {baseline_entry(located[0])};

  SqlExplanation one_left = explanation;
  drop_baseline_findings(one_left, located, baseline);
  ASSERT_EQ(one_left.findings.size(), 1u);
  EXPECT_EQ(one_left.findings[0].rule_id, "B");
  EXPECT_EQ(one_left.anti_patterns, std::vector<std::string>{"other"});
  EXPECT_EQ(one_left.summary, "Static analysis found 1 structured finding(s).");
  EXPECT_EQ(one_left.confidence, "medium");

  SqlExplanation none_left = explanation;
  drop_baseline_findings(none_left, located,
                         {baseline_entry(located[0]), baseline_entry(located[1])});
  EXPECT_TRUE(none_left.findings.empty());
  EXPECT_EQ(none_left.summary, "Static analysis found no obvious anti-patterns.");
  EXPECT_EQ(none_left.confidence, "high");

  // A model's summary is its own: only the findings go.
  SqlExplanation model = explanation;
  model.summary = "Reads t.";
  drop_baseline_findings(model, located, baseline);
  EXPECT_EQ(model.summary, "Reads t.");
}

TEST(CiLocations, EveryLocationIsOneResultAnnotationAndCompactLine) {
  Finding spanning = finding("SELECT_STAR", Severity::high, {2, 8});
  spanning.locations = {{2, 8}, {5, 1}};
  const std::vector<LocatedFinding> findings = {
      {"m/q.sql", spanning, "f1", "l1"},
      {"", finding("INLINE", Severity::low, {0, 0}), "f2", "l2"},
  };
  EXPECT_EQ(render_github_commands(findings),
            "::error file=m/q.sql,line=2,col=8,title=SELECT_STAR::message — why\n"
            "::error file=m/q.sql,line=5,col=1,title=SELECT_STAR::message — why\n"
            "::notice title=INLINE::message — why\n"
            // The closing count is of annotations, one per location.
            "::notice title=marbleton::3 finding(s): 2 HIGH, 0 MEDIUM, 1 LOW, 0 UNKNOWN\n");
  EXPECT_EQ(render_compact(findings),
            "m/q.sql:2:8: HIGH SELECT_STAR message\n"
            "m/q.sql:5:1: HIGH SELECT_STAR message\n"
            "-:1:1: LOW INLINE message\n");
  const auto log = nlohmann::json::parse(write_sarif(findings, {}, "1"));
  const auto& results = log["runs"][0]["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1]["locations"][0]["physicalLocation"]["region"]["startLine"], 5);
  EXPECT_EQ(results[0]["partialFingerprints"]["marbleton/v1"], "f1");
  EXPECT_EQ(results[1]["partialFingerprints"]["marbleton/v1"], "f1@2");
  // Compact lines stay one line each, whatever the message holds.
  Finding odd = finding("R", Severity::medium, {1, 1});
  odd.message = "two\nlines\x1b[2J";
  EXPECT_EQ(render_compact({{"a\xff.sql", odd, "f", "l"}}),
            "a\\xff.sql:1:1: MEDIUM R two lines\\x1b[2J\n");
  // A line feed or a tab in the path or the rule id is escaped (a space would change the name),
  // and so is a carriage return that ended a line of the message.
  odd.rule_id = "R\nX";
  odd.message = "crlf\r\nend\tx";
  EXPECT_EQ(render_compact({{"a\nb\t\xE2\x80\xAE.sql", odd, "f", "l"}}),
            "a\\x0ab\\x09\\xe2\\x80\\xae.sql:1:1: MEDIUM R\\x0aX crlf\\x0d end x\n");
}

// Each location is fingerprinted by its own statement: a statement added to a recorded file is
// new even when another statement already breaks the same rule, and only it is shown.
TEST(Baseline, EachLocationIsRecordedByItsOwnStatement) {
  Finding one = finding("R", Severity::high, {1, 1});
  const auto recorded = locate_findings("q.sql", "select * from a;\n", {one});
  auto baseline = parse_baseline(write_baseline(recorded));
  ASSERT_TRUE(baseline.has_value());

  Finding two = one;
  two.locations = {{1, 1}, {2, 1}};
  const auto now = locate_findings("q.sql", "select * from a;\nselect * from b;\n", {two});
  ASSERT_EQ(now[0].location_fingerprints.size(), 2u);
  EXPECT_EQ(now[0].location_fingerprints[0], recorded[0].fingerprint);
  EXPECT_NE(now[0].location_fingerprints[1], now[0].fingerprint);
  EXPECT_FALSE(baseline_holds(*baseline, now[0]));
  const auto rest = baseline_remainder(*baseline, now[0]);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(finding_locations(rest->finding), (std::vector<Position>{{2, 1}}));
  EXPECT_EQ(rest->finding.position, (Position{2, 1}));
  EXPECT_EQ(rest->location_fingerprints,
            (std::vector<std::string>{now[0].location_fingerprints[1]}));

  // The text report keeps the finding, pointing at the new statement only.
  SqlExplanation explanation;
  explanation.findings = {two};
  drop_baseline_findings(explanation, now, *baseline);
  ASSERT_EQ(explanation.findings.size(), 1u);
  EXPECT_EQ(explanation.findings[0].position, (Position{2, 1}));

  // Both recorded: the finding is held whole. Two equal statements stay two entries.
  auto both = parse_baseline(write_baseline(now));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->size(), 2u);
  EXPECT_TRUE(baseline_holds(*both, now[0]));
  const auto same = locate_findings("q.sql", "select * from a;\nselect * from a;\n", {two});
  EXPECT_EQ(same[0].location_fingerprints[1], same[0].location_fingerprints[0] + "/2");
}

TEST(Baseline, VersionOneEntriesStillMatchByTheirLegacyFingerprint) {
  const std::vector<Finding> found = {finding("R", Severity::high, {1, 1})};
  const auto located = locate_findings("q.sql", "select * from t;", found);
  auto old_file = parse_baseline(
      "{\"version\": 1, \"findings\": [{\"path\": \"q.sql\", \"rule_id\": \"R\", "
      "\"fingerprint\": \"" +
      located[0].legacy_fingerprint + "\"}]}");
  ASSERT_TRUE(old_file.has_value());
  EXPECT_TRUE(baseline_holds(*old_file, located[0]));
  // Rewritten, the file records the new fingerprint.
  auto rewritten = parse_baseline(write_baseline(located));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->begin()->fingerprint, located[0].fingerprint);
  EXPECT_TRUE(baseline_holds(*rewritten, located[0]));
}

// A version 1 entry was written for the statement of the finding's first location; a statement
// appended since that breaks the same rule is not recorded by it.
TEST(Baseline, AVersionOneEntryHoldsOnlyTheFirstLocation) {
  Finding one = finding("R", Severity::high, {1, 1});
  const auto recorded = locate_findings("q.sql", "delete from tmp;\n", {one});
  auto old_file = parse_baseline(
      "{\"version\": 1, \"findings\": [{\"path\": \"q.sql\", \"rule_id\": \"R\", "
      "\"fingerprint\": \"" +
      recorded[0].legacy_fingerprint + "\"}]}");
  ASSERT_TRUE(old_file.has_value());

  Finding two = one;
  two.locations = {{1, 1}, {2, 1}};
  const auto now = locate_findings("q.sql", "delete from tmp;\ndelete from users;\n", {two});
  ASSERT_EQ(now[0].legacy_fingerprint, recorded[0].legacy_fingerprint);
  EXPECT_FALSE(baseline_holds(*old_file, now[0]));
  const auto rest = baseline_remainder(*old_file, now[0]);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(finding_locations(rest->finding), (std::vector<Position>{{2, 1}}));
  EXPECT_EQ(rest->location_fingerprints,
            (std::vector<std::string>{now[0].location_fingerprints[1]}));
}

TEST(Sarif, LevelsAndLocations) {
  const std::vector<RuleDescriptor> rules = {
      {"HIGH_RULE", "High", "Why high", "Fix high", Severity::high},
  };
  const std::vector<LocatedFinding> findings = {
      {"dir/a b.sql", finding("HIGH_RULE", Severity::high, {3, 7}), "f1"},
      {"", finding("MODEL", Severity::unknown, {0, 0}), "f2"},
  };
  const auto log = nlohmann::json::parse(write_sarif(findings, rules, "9.9.9"));
  EXPECT_EQ(log["version"], "2.1.0");
  const auto& run = log["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["version"], "9.9.9");
  EXPECT_EQ(run["tool"]["driver"]["rules"][0],
            nlohmann::json::parse(R"({"id":"HIGH_RULE","shortDescription":{"text":"High"},)"
                                  R"("fullDescription":{"text":"Why high"},)"
                                  R"("help":{"text":"Fix high"},)"
                                  R"("defaultConfiguration":{"level":"error"}})"));
  EXPECT_EQ(run["results"][0],
            nlohmann::json::parse(R"({"ruleId":"HIGH_RULE","ruleIndex":0,"level":"error",)"
                                  R"("message":{"text":"message — why"},)"
                                  R"("locations":[{"physicalLocation":{"artifactLocation":)"
                                  R"({"uri":"dir/a%20b.sql","uriBaseId":"%SRCROOT%"},)"
                                  R"("region":{"startLine":3,"startColumn":7}}}],)"
                                  R"("partialFingerprints":{"marbleton/v1":"f1"}})"));
  EXPECT_EQ(run["results"][1]["level"], "none");
  EXPECT_FALSE(run["results"][1].contains("locations"));
  EXPECT_FALSE(run["results"][1].contains("ruleIndex"));
  EXPECT_TRUE(run["originalUriBaseIds"]["%SRCROOT%"].contains("description"));
  // Nothing was left out, so there is nothing to tell.
  EXPECT_FALSE(run.contains("invocations"));
}

// 9,000 files with three findings each: more than code scanning accepts in one run.
TEST(Sarif, KeepsTheMostSevereResultsWithinGithubsLimitAndSaysHowManyWereLeftOut) {
  const std::vector<RuleDescriptor> rules = {
      {"HIGH_RULE", "High", "Why high", "Fix high", Severity::high},
      {"MEDIUM_RULE", "Medium", "Why medium", "Fix medium", Severity::medium},
      {"LOW_RULE", "Low", "Why low", "Fix low", Severity::low},
  };
  std::vector<LocatedFinding> findings;
  for (int file = 0; file < 9000; ++file) {
    const std::string path = "models/q" + std::to_string(file) + ".sql";
    // The least severe first, so that keeping the first 25,000 would be wrong.
    findings.push_back({path, finding("LOW_RULE", Severity::low, {1, 1}), "l"});
    findings.push_back({path, finding("MEDIUM_RULE", Severity::medium, {2, 1}), "m"});
    findings.push_back({path, finding("HIGH_RULE", Severity::high, {3, 1}), "h"});
  }
  const std::string sarif = write_sarif(findings, rules, "9.9.9");
  const auto run = nlohmann::json::parse(sarif)["runs"][0];
  const auto& results = run["results"];
  ASSERT_EQ(results.size(), kSarifMaxResults);
  // All HIGH and MEDIUM results are kept, then the first 7,000 LOW ones in their order.
  EXPECT_EQ(results[0]["ruleId"], "HIGH_RULE");
  EXPECT_EQ(results[8999]["ruleId"], "HIGH_RULE");
  EXPECT_EQ(results[9000]["ruleId"], "MEDIUM_RULE");
  EXPECT_EQ(results[18000]["ruleId"], "LOW_RULE");
  EXPECT_EQ(results[24999]["ruleId"], "LOW_RULE");
  EXPECT_EQ(results[24999]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "models/q6999.sql");
  const auto& invocation = run["invocations"][0];
  EXPECT_EQ(invocation["executionSuccessful"], true);
  ASSERT_EQ(invocation["toolExecutionNotifications"].size(), 1u);
  const auto& notification = invocation["toolExecutionNotifications"][0];
  EXPECT_EQ(notification["level"], "warning");
  EXPECT_EQ(notification["message"]["text"],
            "2000 of 27000 results left out: code scanning accepts at most 25000 per run, so "
            "the first 100 of every rule and then the most severe are kept");
  EXPECT_EQ(testing::sarif_problems(sarif, true), "");

  // The limit counts results, one per location, not findings.
  Finding spread = finding("HIGH_RULE", Severity::high, {1, 1});
  spread.locations = {{1, 1}, {2, 1}, {3, 1}};
  const auto capped = nlohmann::json::parse(write_sarif(
      {{"a.sql", finding("LOW_RULE", Severity::low, {1, 1}), "l"}, {"a.sql", spread, "h"}}, rules,
      "9.9.9", 2))["runs"][0];
  ASSERT_EQ(capped["results"].size(), 2u);
  EXPECT_EQ(capped["results"][0]["ruleId"], "HIGH_RULE");
  EXPECT_EQ(capped["results"][1]["ruleId"], "LOW_RULE");
  EXPECT_EQ(capped["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"],
            "2 of 4 results left out: code scanning accepts at most 2 per run, so the first 1 of "
            "every rule and then the most severe are kept");
  // More rules than room: the most severe alone.
  const auto crowded = nlohmann::json::parse(write_sarif(
      {{"a.sql", finding("LOW_RULE", Severity::low, {1, 1}), "l"}, {"a.sql", spread, "h"}}, rules,
      "9.9.9", 1))["runs"][0];
  ASSERT_EQ(crowded["results"].size(), 1u);
  EXPECT_EQ(crowded["results"][0]["ruleId"], "HIGH_RULE");
  EXPECT_EQ(crowded["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"],
            "3 of 4 results left out: code scanning accepts at most 1 per run, so the 1 most "
            "severe are kept");

  // At the limit exactly, nothing is left out.
  findings.resize(kSarifMaxResults);
  const auto full = nlohmann::json::parse(write_sarif(findings, rules, "9.9.9"))["runs"][0];
  EXPECT_EQ(full["results"].size(), kSarifMaxResults);
  EXPECT_FALSE(full.contains("invocations"));
}

// Thousands of results of one rule do not push every result of another rule of the same
// severity out: each rule keeps its first results (up to 100) before the rest is filled by
// severity, in report order.
TEST(Sarif, EveryRuleKeepsItsFirstResultsPastTheLimit) {
  const std::vector<RuleDescriptor> rules = {
      {"SELECT_STAR", "s", "w", "f", Severity::high},
      {"UNBOUNDED_DELETE_UPDATE", "u", "w", "f", Severity::high},
      {"MISSING_WHERE", "m", "w", "f", Severity::medium},
  };
  Finding star = finding("SELECT_STAR", Severity::high, {1, 8});
  for (std::size_t line = 1; line <= 26000; ++line) {
    star.locations.push_back({line, 8});
  }
  Finding deletes = finding("UNBOUNDED_DELETE_UPDATE", Severity::high, {26001, 1});
  Finding missing = finding("MISSING_WHERE", Severity::medium, {1, 1});
  for (std::size_t line = 26001; line <= 26010; ++line) {
    deletes.locations.push_back({line, 1});
  }
  missing.locations = deletes.locations;
  const std::string sarif = write_sarif(
      {{"q.sql", star, "s"}, {"q.sql", missing, "m"}, {"q.sql", deletes, "d"}}, rules, "9.9.9");
  const auto run = nlohmann::json::parse(sarif)["runs"][0];
  const auto& results = run["results"];
  ASSERT_EQ(results.size(), kSarifMaxResults);
  std::map<std::string, std::size_t> kept;
  for (const auto& result : results) {
    ++kept[result["ruleId"].get<std::string>()];
  }
  EXPECT_EQ(kept["UNBOUNDED_DELETE_UPDATE"], 10u);
  EXPECT_EQ(kept["MISSING_WHERE"], 10u);
  EXPECT_EQ(kept["SELECT_STAR"], 24980u);
  // Most severe first still: the HIGH ones, the SELECT * in their order, then the MEDIUM ones.
  EXPECT_EQ(results[24979]["locations"][0]["physicalLocation"]["region"]["startLine"], 24980);
  EXPECT_EQ(results[24980]["ruleId"], "UNBOUNDED_DELETE_UPDATE");
  EXPECT_EQ(results[24990]["ruleId"], "MISSING_WHERE");
  EXPECT_EQ(run["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"],
            "1020 of 26020 results left out: code scanning accepts at most 25000 per run, so the "
            "first 100 of every rule and then the most severe are kept");
  EXPECT_EQ(testing::sarif_problems(sarif, true), "");
}

TEST(KeptResults, SharesAndFill) {
  struct Case {
    std::vector<std::string_view> rules;
    std::size_t limit;
    std::size_t per_rule;
    std::string kept;  // one character per result: '1' kept
    std::size_t share;
  };
  const Case cases[] = {
      {{"a", "a", "b"}, 3, 2, "111", 2},
      {{"a", "a", "a", "a", "b"}, 3, 2, "11001", 2},
      {{"a", "a", "a", "a", "b"}, 4, 2, "11101", 2},
      // The share shrinks until every rule's fits: three rules, room for four.
      {{"a", "a", "a", "b", "b", "b", "c", "c"}, 4, 2, "11010010", 1},
      {{"a", "b", "c"}, 2, 5, "110", 0},
      {{"a", "a", "b", "b", "c", "c"}, 5, 3, "111110", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    const KeptResults got = kept_results(c.rules, c.limit, c.per_rule);
    std::string shown;
    for (const bool kept : got.kept) {
      shown += kept ? '1' : '0';
    }
    EXPECT_EQ(shown, c.kept);
    if (c.rules.size() > c.limit) {
      EXPECT_EQ(got.per_rule, c.share);
    }
  }
}

}  // namespace
}  // namespace marbleton::report
