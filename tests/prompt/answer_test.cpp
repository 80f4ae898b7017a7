#include "prompt/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marbleton::prompt {
namespace {

report::Finding make_finding(std::string rule_id, report::Severity severity, std::string message,
                             std::string why, std::vector<std::string> evidence) {
  return report::Finding{std::move(rule_id), severity, std::move(message), std::move(why),
                         std::move(evidence)};
}

report::SqlExplanation with_summary(std::string summary) {
  report::SqlExplanation explanation;
  explanation.summary = std::move(summary);
  return explanation;
}

TEST(ReadExplanationJson, AcceptedShapes) {
  struct Case {
    std::string name;
    std::string json;
    report::SqlExplanation expected;
  };
  report::SqlExplanation full;
  full.summary = "Counts orders";
  full.tables = {"orders", "users"};
  full.joins = {"orders.user_id = users.id"};
  full.filters = {"status = 'open'"};
  full.risks = {"r"};
  full.suggestions = {"s1", "s2"};
  full.anti_patterns = {"a"};
  full.findings = {make_finding("SELECT_STAR", report::Severity::high, "m", "w", {"select *"})};
  // A rule of the table is read into its id; a model's own ("R" below) keeps its text alone.
  full.findings[0].rule = report::RuleId::select_star;
  full.estimated_cost_impact = "Medium";
  full.confidence = "whatever";

  report::SqlExplanation positional = with_summary("p");
  positional.tables = {"t"};
  positional.findings = {make_finding("R", report::Severity::unknown, "m", "w", {})};
  positional.estimated_cost_impact = "high";

  report::SqlExplanation finding_defaults = with_summary("s");
  finding_defaults.findings = {make_finding("R", report::Severity::unknown, "m", "w", {})};

  auto evidence_case = [](std::string evidence_json, std::vector<std::string> evidence) {
    report::SqlExplanation expected = with_summary("s");
    expected.findings = {make_finding("R", report::Severity::low, "m", "w", std::move(evidence))};
    return Case{"evidence " + evidence_json,
                R"({"summary":"s","findings":[{"rule_id":"R","severity":"low","message":"m",)"
                R"("why_it_matters":"w","evidence":)" +
                    evidence_json + "}]}",
                expected};
  };

  const std::vector<Case> cases = {
      {"all fields in record order",
       R"({"summary":"Counts orders","tables":["orders","users"],)"
       R"("joins":["orders.user_id = users.id"],"filters":["status = 'open'"],"risks":["r"],)"
       R"("suggestions":["s1","s2"],"anti_patterns":["a"],"findings":[{"rule_id":"SELECT_STAR",)"
       R"("severity":"high","message":"m","why_it_matters":"w","evidence":["select *"]}],)"
       R"("estimated_cost_impact":"Medium","confidence":"whatever"})",
       full},
      {"only summary, defaults for the rest", R"({"summary":""})", with_summary("")},
      {"unknown keys ignored, however deep",
       R"({"extra":{"a":[1,2,{"b":null}]},"summary":"s","more":[[[["x"]]]],"n":-1.5e3})",
       with_summary("s")},
      {"json white space after the value", "{\"summary\":\"s\"} \t\r\n", with_summary("s")},
      {"positional arrays, trailing fields defaulted",
       R"(["p",["t"],[],[],[],[],[],[["R","unknown","m","w"]],"high"])", positional},
      {"finding without severity or evidence",
       R"({"summary":"s","findings":[{"why_it_matters":"w","message":"m","rule_id":"R"}]})",
       finding_defaults},
      evidence_case("null", {}),
      evidence_case(R"("")", {}),
      evidence_case(R"("  \t ")", {}),
      evidence_case(R"("unknown")", {}),
      evidence_case(R"("Unknown")", {"Unknown"}),
      evidence_case(R"(" where x ")", {" where x "}),
      evidence_case(R"(["a"," b ","unknown"])", {"a", " b ", "unknown"}),
      evidence_case("[]", {}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = read_explanation_json(c.json);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(ReadExplanationJson, Errors) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::string finding_prefix = R"({"summary":"s","findings":[{"rule_id":"R",)";
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"```json", "expected value at line 1 column 1"},
      {"\n\n  nope", "expected value at line 3 column 4"},
      {R"({"summary":"s")", "EOF while parsing an object at line 1 column 14"},
      {R"({"summary":"s)", "EOF while parsing a string at line 1 column 13"},
      {R"({"summary" "s"})", "expected `:` at line 1 column 12"},
      {R"({"summary":"s" "x"})", "expected `,` or `}` at line 1 column 16"},
      {R"({summary:"s"})", "key must be a string at line 1 column 2"},
      {R"(["s" 1])", "expected `,` or `]` at line 1 column 6"},
      {"{\"summary\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a "
       "string at line 1 column 14"},
      {"{\"summary\":\"\xff\"}", "invalid unicode code point at line 1 column 13"},
      {R"({"summary":"\q"})", "invalid escape at line 1 column 14"},
      {R"({"summary":-})", "invalid number at line 1 column 13"},
      {"\xEF\xBB\xBF{\"summary\":\"s\"}", "expected value at line 1 column 1"},
      {R"({})", "missing field `summary` at line 1 column 2"},
      {"{\n  \"tables\": []\n}", "missing field `summary` at line 3 column 1"},
      {R"({"summary":"a","summary":"b"})", "duplicate field `summary` at line 1 column 24"},
      {R"({"summary":"a","x":1,"x":2})", "duplicate field `x` at line 1 column 24"},
      {R"({"summary":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"summary":  -12 })",
       "invalid type: integer `-12`, expected a string at line 1 column 16"},
      {R"({"summary":1.5e2})",
       "invalid type: floating point `1.5e2`, expected a string at line 1 column 16"},
      {R"({"summary":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"summary":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 15"},
      {R"({"summary":"s","tables":"t"})",
       "invalid type: string \"t\", expected a sequence at line 1 column 27"},
      {R"({"summary":"s","tables":["t",3]})",
       "invalid type: integer `3`, expected a string at line 1 column 30"},
      {R"({"summary":"s","findings":null})",
       "invalid type: null, expected a sequence at line 1 column 30"},
      {R"({"summary":"s","findings":["x"]})",
       "invalid type: string \"x\", expected struct Finding at line 1 column 30"},
      {R"("just text")",
       "invalid type: string \"just text\", expected struct SqlExplanation at line 1 column 11"},
      {R"({"summary":"s"} x)", "trailing characters at line 1 column 17"},
      {R"({"summary":"s"}{"summary":"t"})", "trailing characters at line 1 column 16"},
      {"[]",
       "invalid length 0, expected struct SqlExplanation with 10 elements at line 1 column 2"},
      {R"(["s",[],[],[],[],[],[],[],"u","u","extra"])",
       "invalid length 11, expected struct SqlExplanation with 10 elements at line 1 column 41"},
      {finding_prefix + R"("severity":"High","message":"m","why_it_matters":"w"}]})",
       "unknown variant `High`, expected one of `low`, `medium`, `high`, `unknown` at line 1 "
       "column 59"},
      {finding_prefix + R"("severity":3,"message":"m","why_it_matters":"w"}]})",
       "invalid type: integer `3`, expected enum Severity at line 1 column 54"},
      {finding_prefix + R"("why_it_matters":"w"}]})",
       "missing field `message` at line 1 column 63"},
      {finding_prefix + R"("message":"m","why_it_matters":"w","evidence":5}]})",
       "data did not match any variant of untagged enum EvidenceInput at line 1 column 89"},
      {finding_prefix + R"("message":"m","why_it_matters":"w","evidence":{"a":"b"}}]})",
       "data did not match any variant of untagged enum EvidenceInput at line 1 column 97"},
      {finding_prefix + R"("message":"m","why_it_matters":"w","evidence":["a",[1],"b"]}]})",
       "data did not match any variant of untagged enum EvidenceInput at line 1 column 101"},
      {finding_prefix + R"("message":"m","why_it_matters":"w","rule_id":"S"}]})",
       "duplicate field `rule_id` at line 1 column 86"},
      {R"({"summary":"s","findings":[["R","low","m"]]})",
       "invalid length 3, expected struct Finding with 5 elements at line 1 column 42"},
      {R"({"summary":"s","findings":[["R"]]})",
       "invalid length 2, expected struct Finding with 5 elements at line 1 column 32"},
      {R"({"summary":"s","findings":[["R","low","m","w",[],1]]})",
       "invalid length 6, expected struct Finding with 5 elements at line 1 column 50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto result = read_explanation_json(c.json);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(ParseSqlExplanation, FindsTheJsonInTheAnswer) {
  struct Case {
    std::string answer;
    std::string summary;
  };
  const Case cases[] = {
      {"\n\n  {\"summary\":\"plain\"}  \n\n", "plain"},
      // Unicode white space (no-break space, ideographic space) is trimmed as well.
      {"\xC2\xA0{\"summary\":\"nbsp\"}\xE3\x80\x80", "nbsp"},
      {"```json\n{\"summary\":\"fenced\"}\n```", "fenced"},
      {"```\r\n{\"summary\":\r\n\"crlf\"}\r\n```\r\ntrailing prose", "crlf"},
      {"```json\n{\"summary\":\"never closed\"}\n", "never closed"},
      {"```json\n{\"summary\":\"indented close\"}\n   ```", "indented close"},
      {"Here you go: {\"summary\":\"a {b} \\\"c}\\\" \\\\\"} and {\"summary\":\"second\"}",
       "a {b} \"c}\" \\"},
      {"} stray close first {\"summary\":\"after stray\"}", "after stray"},
      {"{\"summary\":\"object\"} then words", "object"},
      // The fence holds prose, so the object is found by the balanced scan.
      {"```\nsee {\"summary\":\"inside prose\"} here\n```", "inside prose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto result = parse_sql_explanation(c.answer);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->summary, c.summary);
  }
}

TEST(ParseSqlExplanation, FailureQuotesTheReaderErrorForTheWholeAnswer) {
  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"I cannot help with that.", "expected value at line 1 column 1"},
      // Never closed and not fenced: no candidate reads; the whole answer is quoted.
      {"Sure! {\"summary\":\"s\", \"tables\": [", "expected value at line 1 column 1"},
      {"  {\"summary\":\"s\"", "EOF while parsing an object at line 1 column 16"},
      // The fenced candidate fails on the severity, but the message is about the whole answer.
      {"```json\n{\"summary\":\"s\",\"findings\":[{\"rule_id\":\"R\",\"severity\":\"High\","
       "\"message\":\"m\",\"why_it_matters\":\"w\"}]}\n```",
       "expected value at line 1 column 1"},
      {"{\"summary\":\"s\",\"findings\":[{\"rule_id\":\"R\",\"severity\":\"High\","
       "\"message\":\"m\",\"why_it_matters\":\"w\"}]}\n",
       "unknown variant `High`, expected one of `low`, `medium`, `high`, `unknown` at line 1 "
       "column 59"},
      // Two objects: only the first is tried.
      {"{\"tables\":[]} {\"summary\":\"second\"}", "missing field `summary` at line 1 column 13"},
      {"{\"summary\":\"a\",\"summary\":\"b\"}", "duplicate field `summary` at line 1 column 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto result = parse_sql_explanation(c.answer);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "Model did not return valid JSON. Try --json to inspect. Error: " + c.error +
                  "\nRaw:\n" + c.answer);
  }
}

TEST(ParseSqlExplanation, OddInputNeverCrashes) {
  const std::size_t depth = 200000;
  const std::string deep_unknown =
      "{\"summary\":\"deep\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto deep = parse_sql_explanation(deep_unknown);
  ASSERT_TRUE(deep.has_value()) << deep.error().message;
  EXPECT_EQ(deep->summary, "deep");

  const std::vector<std::string> failing = {
      std::string(depth, '{'),
      std::string(depth, '['),
      std::string(depth, '}') + std::string(depth, '{'),
      "{\"summary\":" + std::string(depth, '['),
      std::string(depth, '"'),
      "{\"summary\":\"" + std::string(1 << 20, '{') + "\"",
      "```\n```",
      "```",
      std::string("\0\x01\x80\xfe", 4),
  };
  for (const auto& answer : failing) {
    auto result = parse_sql_explanation(answer);
    EXPECT_FALSE(result.has_value());
  }

  const std::string huge_summary(1 << 20, 'x');
  auto huge = parse_sql_explanation("{\"summary\":\"" + huge_summary + "\"}");
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->summary.size(), huge_summary.size());
}

TEST(MergeStaticAnalysis, FoldsTheStaticResultIn) {
  const report::Finding select_star = make_finding("SELECT_STAR", report::Severity::medium,
                                                   "Avoid SELECT *", "Reads columns", {"*"});
  const report::Finding no_limit =
      make_finding("NO_LIMIT", report::Severity::low, "No LIMIT", "Returns all rows", {"select"});

  analyzer::StaticAnalysis analysis;
  analysis.findings = {select_star, no_limit};
  analysis.anti_patterns = {"SELECT *", "SELECT *", "no limit"};
  analysis.risks = {"r1"};
  analysis.suggestions = {"s1", "s2"};
  analysis.risk_level = level::Level::medium;

  report::SqlExplanation model = with_summary("model");
  model.anti_patterns = {"no limit", "model pattern"};
  model.suggestions = {"s2"};
  // Same rule id, message and evidence: not added again, whatever the severity says.
  model.findings = {
      make_finding("SELECT_STAR", report::Severity::high, "Avoid SELECT *", "other", {"*"})};
  // The same rule with other evidence counts as a different finding.
  model.findings.push_back(make_finding("NO_LIMIT", report::Severity::low, "No LIMIT", "w", {}));
  model.estimated_cost_impact = "low";

  merge_static_analysis(model, analysis);

  report::SqlExplanation expected = with_summary("model");
  expected.anti_patterns = {"no limit", "model pattern", "SELECT *"};
  expected.risks = {"r1"};
  expected.suggestions = {"s2", "s1"};
  expected.findings = {
      make_finding("SELECT_STAR", report::Severity::high, "Avoid SELECT *", "other", {"*"}),
      make_finding("NO_LIMIT", report::Severity::low, "No LIMIT", "w", {}), no_limit};
  expected.estimated_cost_impact = "medium";
  expected.confidence = "medium";
  EXPECT_EQ(model, expected);
}

TEST(MergeStaticAnalysis, LevelsAndConfidence) {
  struct Case {
    std::string model_cost;
    std::string static_level;
    bool static_findings;
    std::string model_confidence;
    std::string cost;
    std::string confidence;
  };
  const Case cases[] = {
      {"medium", "high", false, "unknown", "high", "unknown"},
      {"high", "low", true, "unknown", "high", "medium"},
      {"HIGH", "low", false, "low", "low", "low"},
      {"unknown", "low", true, "high", "low", "high"},
      {"unknown", "high", false, "Unknown", "high", "Unknown"},
      {"medium", "medium", true, "unknown", "medium", "medium"},
      {"huge", "medium", false, "unknown", "medium", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_cost + " vs " + c.static_level);
    report::SqlExplanation model = with_summary("s");
    model.estimated_cost_impact = c.model_cost;
    model.confidence = c.model_confidence;
    analyzer::StaticAnalysis analysis;
    analysis.risk_level = *level::parse(c.static_level);
    if (c.static_findings) {
      analysis.findings = {make_finding("R", report::Severity::low, "m", "w", {})};
    }
    merge_static_analysis(model, analysis);
    EXPECT_EQ(model.estimated_cost_impact, c.cost);
    EXPECT_EQ(model.confidence, c.confidence);
  }
}

}  // namespace
}  // namespace marbleton::prompt
