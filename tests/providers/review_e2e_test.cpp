#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "prompt/prompt.h"
#include "support/model_server.h"
#include "support/support.h"

// The default review with a model, run as a user runs it: the built binary, a loopback server in
// place of the provider, and a clean working directory without a configuration file.
namespace marbleton::testing {
namespace {

// A query no static rule reacts to, so that only the model's answer shapes the report.
constexpr const char* kQuietSql = "select id from t where id = 1 limit 1";

// Every provider variable starts unset; the machine's own values must not leak in.
RunOptions options_in(const TempDir& dir, std::map<std::string, std::optional<std::string>> env) {
  RunOptions options;
  options.cwd = dir.path();
  for (const char* name : {"OPENAI_API_KEY", "OPENAI_MODEL", "OPENAI_BASE_URL", "LOCAL_LLM_MODEL",
                           "LOCAL_LLM_BASE_URL", "LOCAL_LLM_API_KEY"}) {
    options.env[name] = std::nullopt;
  }
  for (auto& [name, value] : env) {
    options.env[name] = std::move(value);
  }
  return options;
}

std::string openai_answer(const std::string& text) {
  return nlohmann::json{{"output", {{{"content", {{{"type", "output_text"}, {"text", text}}}}}}}}
      .dump();
}

std::string local_answer(const std::string& text) {
  return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}
      .dump();
}

constexpr const char* kModelJson =
    R"({"summary":"Looks up one row of t by id.","tables":["t"],"joins":[],)"
    R"("filters":["id = 1"],"risks":[],"suggestions":["Keep the LIMIT"],"anti_patterns":[],)"
    R"("findings":[{"rule_id":"POINT_LOOKUP","severity":"medium","message":"Point lookup",)"
    R"("why_it_matters":"Needs an index on id","evidence":"where id = 1"},)"
    R"({"rule_id":"GUESS","message":"Unsure","why_it_matters":"Model guessed"}],)"
    R"("estimated_cost_impact":"medium","confidence":"high","model_notes":{"ignored":[1,2]}})";

constexpr const char* kModelText =
    "\nSummary:\nLooks up one row of t by id.\n\n"
    "Estimated Cost Impact: medium\n"
    "Confidence: high\n"
    "\nTables: t\n"
    "\nFindings:\n"
    " - [MEDIUM] POINT_LOOKUP: Point lookup\n"
    "   Why: Needs an index on id\n"
    "   Evidence: where id = 1\n"
    " - [UNKNOWN] GUESS: Unsure\n"
    "   Why: Model guessed\n"
    "\nFilters:\n"
    " - id = 1\n"
    "\nSuggestions:\n"
    " - Keep the LIMIT\n";

constexpr const char* kModelPrettyJson = R"({
  "summary": "Looks up one row of t by id.",
  "tables": [
    "t"
  ],
  "joins": [],
  "filters": [
    "id = 1"
  ],
  "risks": [],
  "suggestions": [
    "Keep the LIMIT"
  ],
  "anti_patterns": [],
  "findings": [
    {
      "rule_id": "POINT_LOOKUP",
      "severity": "medium",
      "message": "Point lookup",
      "why_it_matters": "Needs an index on id",
      "evidence": [
        "where id = 1"
      ],
      "line": 1,
      "column": 1,
      "locations": [
        {
          "line": 1,
          "column": 1
        }
      ]
    },
    {
      "rule_id": "GUESS",
      "severity": "unknown",
      "message": "Unsure",
      "why_it_matters": "Model guessed",
      "evidence": [],
      "line": 1,
      "column": 1,
      "locations": [
        {
          "line": 1,
          "column": 1
        }
      ]
    }
  ],
  "estimated_cost_impact": "medium",
  "confidence": "high"
}
)";

TEST(ModelReviewEndToEnd, OpenAITextReport) {
  ModelServer server;
  server.respond_json(200, openai_answer(std::string("Here it is:\n```json\n") + kModelJson +
                                         "\n```\nAnything else?"));
  TempDir dir;
  const RunResult result = run_marbleton(
      {"--sql", kQuietSql}, options_in(dir, {{"OPENAI_API_KEY", "sk-e2e"},
                                             {"OPENAI_BASE_URL", server.base_url() + "/v1/"}}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, kModelText);
  EXPECT_EQ(result.status, 0);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/responses");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-e2e");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, nlohmann::json({{"input", prompt::build_prompt(kQuietSql)},
                                              {"model", "gpt-4.1-mini"},
                                              {"text", {{"format", {{"type", "json_object"}}}}}})
                                  .dump());
}

TEST(ModelReviewEndToEnd, LocalJsonReportAndGate) {
  ModelServer server;
  server.respond_json(200, local_answer(kModelJson));
  TempDir dir;
  const std::string sql_path = dir.write("q.sql", std::string(kQuietSql) + "\n").string();
  struct Case {
    std::vector<std::string> gate;
    int status;
  };
  // The worst finding is medium; an unknown one never counts.
  const Case cases[] = {
      {{}, 0}, {{"--fail-on", "low"}, 1}, {{"--fail-on", "medium"}, 1}, {{"--fail-on", "high"}, 0}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--provider", "local", "--file", sql_path, "--json"};
    args.insert(args.end(), c.gate.begin(), c.gate.end());
    SCOPED_TRACE(c.gate.empty() ? "no gate" : c.gate.back());
    const RunResult result =
        run_marbleton(args, options_in(dir, {{"LOCAL_LLM_MODEL", "qwen-test"},
                                             {"LOCAL_LLM_BASE_URL", server.base_url() + "//"},
                                             {"OPENAI_API_KEY", "unused"}}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, kModelPrettyJson);
    EXPECT_EQ(result.status, c.status);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(
      requests[0].body,
      nlohmann::json(
          {{"messages",
            {{{"content", prompt::build_prompt(std::string(kQuietSql) + "\n")}, {"role", "user"}}}},
           {"model", "qwen-test"},
           {"response_format", {{"type", "json_object"}}},
           {"temperature", 0.2}})
          .dump());
}

TEST(ModelReviewEndToEnd, FailuresPrintOnlyTheError) {
  ModelServer server;
  TempDir dir;
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string response;  // empty: the server is not asked
    int response_status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"openai key missing",
       {"--sql", kQuietSql},
       {{"OPENAI_BASE_URL", server.base_url()}},
       "",
       200,
       "Error: missing required environment variable: OPENAI_API_KEY\n"},
      {"local model missing",
       {"--sql", kQuietSql, "--provider", "local"},
       {{"LOCAL_LLM_BASE_URL", server.base_url()}, {"OPENAI_API_KEY", "k"}},
       "",
       200,
       "Error: missing required environment variable: LOCAL_LLM_MODEL\n"},
      {"status 500",
       {"--sql", kQuietSql, "--json"},
       {{"OPENAI_API_KEY", "sk-secret"}, {"OPENAI_BASE_URL", server.base_url()}},
       R"({"error":{"type":"server_error","message":"The server had an error"}})",
       500,
       "Error: provider error: OpenAI error status=500 Internal Server Error, "
       "body={\"error\":{\"message\":\"The server had an error\",\"type\":\"server_error\"}}\n"},
      {"answer without JSON",
       {"--sql", kQuietSql, "--provider", "local", "--fail-on", "low"},
       {{"LOCAL_LLM_MODEL", "m"}, {"LOCAL_LLM_BASE_URL", server.base_url()}},
       local_answer("I think {\"summary\": \"cut off"),
       200,
       "Error: Model did not return valid JSON. Try --json to inspect. Error: expected value at "
       "line 1 column 1\nRaw:\nI think {\"summary\": \"cut off\n"},
      {"unknown severity in a fence",
       {"--sql", kQuietSql},
       {{"OPENAI_API_KEY", "k"}, {"OPENAI_BASE_URL", server.base_url()}},
       openai_answer("```json\n{\"summary\":\"s\",\"findings\":[{\"rule_id\":\"R\",\"severity\":"
                     "\"High\",\"message\":\"m\",\"why_it_matters\":\"w\"}]}\n```"),
       200,
       "Error: Model did not return valid JSON. Try --json to inspect. Error: expected value at "
       "line 1 column 1\nRaw:\n```json\n{\"summary\":\"s\",\"findings\":[{\"rule_id\":\"R\","
       "\"severity\":\"High\",\"message\":\"m\",\"why_it_matters\":\"w\"}]}\n```\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.response.empty()) {
      server.respond_json(c.response_status, c.response);
    }
    const RunResult result = run_marbleton(c.args, options_in(dir, c.env));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(server.requests().size(), 3u);

  // Nothing listening: curl's own words follow the fixed prefix; the key never shows.
  const RunResult refused =
      run_marbleton({"--sql", kQuietSql, "--provider", "local"},
                    options_in(dir, {{"LOCAL_LLM_MODEL", "m"},
                                     {"LOCAL_LLM_BASE_URL", closed},
                                     {"LOCAL_LLM_API_KEY", "sk-local-secret"}}));
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: provider error: Local LLM request failed: "))
      << refused.err;
  EXPECT_NE(refused.err.find("Couldn't connect to server"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("sk-local-secret"), std::string::npos);
}

}  // namespace
}  // namespace marbleton::testing
