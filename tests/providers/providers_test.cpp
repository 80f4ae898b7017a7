#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "prompt/answer.h"
#include "prompt/prompt.h"
#include "providers/http.h"
#include "providers/local/local.h"
#include "providers/openai/openai.h"
#include "support/model_server.h"

namespace marbleton::providers {
namespace {

using testing::ModelServer;
using testing::RecordedRequest;

constexpr const char* kPrompt = "Review:\n\"select 1\"\t\\";
constexpr const char* kPromptJson = R"("Review:\n\"select 1\"\t\\")";

// The text users see for a failed call.
std::string shown(const Result<std::string>& result) {
  return result ? "answer: " + *result : result.error().display();
}

struct ShapeCase {
  std::string name;
  int status;
  std::string body;
  std::string content_type;
  std::string shown;
};

TEST(OpenAIProvider, SendsOneResponsesRequest) {
  ModelServer server;
  server.respond_json(200, R"({"output_text":"{}"})");
  // Trailing slashes go; a path in the base address stays.
  openai::OpenAIProvider provider("sk-test-key", "gpt-test", server.base_url() + "/gateway/v1///");
  ASSERT_EQ(shown(provider.explain_sql_json(kPrompt)), "answer: {}");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/gateway/v1/responses");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(requests[0].body,
            std::string(R"({"input":)") + kPromptJson +
                R"(,"model":"gpt-test","text":{"format":{"type":"json_object"}}})");
}

TEST(OpenAIProvider, ResponseShapes) {
  const std::vector<ShapeCase> cases = {
      {"output_text wins over output", 200,
       R"({"output":[{"content":[{"text":"from output"}]}],"output_text":"from output_text"})",
       "application/json", "answer: from output_text"},
      {"first item without text, second with", 200,
       R"({"output":[{"type":"reasoning","summary":[]},{"content":"not a list"},)"
       R"({"content":[{"type":"refusal"},{"text":5},{"text":"second item"},{"text":"later"}]}]})",
       "application/json", "answer: second item"},
      {"output_text not a string falls back to output", 200,
       R"({"output_text":null,"output":[{"content":[{"text":"fallback"}]}]})", "application/json",
       "answer: fallback"},
      {"empty output_text is an answer", 200, R"({"output_text":""})", "application/json",
       "answer: "},
      {"no text anywhere", 200, R"({"output":[{"content":[{"type":"x"}]}],"id":"r1"})",
       "application/json",
       R"(provider error: Unexpected OpenAI response shape: {"id":"r1","output":[{"content":[{"type":"x"}]}]})"},
      {"not an object", 200, "[1, 2]", "application/json",
       "provider error: Unexpected OpenAI response shape: [1,2]"},
      {"500 with JSON", 500, R"({"error": {"type": "server_error", "message": "boom"}})",
       "application/json",
       R"(provider error: OpenAI error status=500 Internal Server Error, body={"error":{"message":"boom","type":"server_error"}})"},
      {"401 with JSON", 401, R"({"error":"bad key"})", "application/json",
       R"(provider error: OpenAI error status=401 Unauthorized, body={"error":"bad key"})"},
      {"429 even with an answer in it", 429, R"({"output_text":"x"})", "application/json",
       R"(provider error: OpenAI error status=429 Too Many Requests, body={"output_text":"x"})"},
      {"502 with HTML", 502, "<html><body>Bad Gateway</body></html>", "text/html",
       "provider error: OpenAI JSON parse failed: error decoding response body: expected value at "
       "line 1 column 1"},
      {"200 with an empty body", 200, "", "application/json",
       "provider error: OpenAI JSON parse failed: error decoding response body: EOF while parsing "
       "a value at line 1 column 0"},
      {"nesting too deep to write back", 500, std::string(200, '[') + std::string(200, ']'),
       "application/json",
       "provider error: OpenAI JSON parse failed: error decoding response body: recursion limit "
       "exceeded at line 1 column 129"},
  };
  ModelServer server;
  openai::OpenAIProvider provider("k", "m", server.base_url() + "/v1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond({c.status, c.body, c.content_type, std::chrono::milliseconds(0)});
    EXPECT_EQ(shown(provider.explain_sql_json("p")), c.shown);
  }
}

TEST(LocalProvider, SendsOneChatCompletionsRequest) {
  ModelServer server;
  server.respond_json(200, R"({"choices":[{"message":{"content":"ok"}}]})");
  struct Case {
    std::string base;
    std::optional<std::string> key;
    std::string path;
  };
  const Case cases[] = {
      {server.base_url(), std::nullopt, "/v1/chat/completions"},
      {server.base_url() + "/", "", "/v1/chat/completions"},
      {server.base_url() + "///", "local-key", "/v1/chat/completions"},
      {server.base_url() + "/llm/", std::nullopt, "/llm/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    local::LocalProvider provider(c.base, "llama-test", c.key);
    ASSERT_EQ(shown(provider.explain_sql_json(kPrompt)), "answer: ok");
    const RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    if (c.key) {
      // The server drops the space that ends an empty key's header; the request had it.
      EXPECT_EQ(request.header("Authorization"), c.key->empty() ? "Bearer" : "Bearer " + *c.key);
    } else {
      EXPECT_EQ(request.header("Authorization"), std::nullopt);
    }
    EXPECT_EQ(request.body, std::string(R"({"messages":[{"content":)") + kPromptJson +
                                R"(,"role":"user"}],"model":"llama-test",)"
                                R"("response_format":{"type":"json_object"},"temperature":0.2})");
  }
}

TEST(LocalProvider, ResponseShapes) {
  const std::vector<ShapeCase> cases = {
      {"content string", 200, R"({"choices":[{"message":{"content":"{\"a\":1}"}},{"x":1}]})",
       "application/json", R"(answer: {"a":1})"},
      {"empty content string", 200, R"({"choices":[{"message":{"content":""}}]})",
       "application/json", "answer: "},
      {"array of parts, some with text", 200,
       R"({"choices":[{"message":{"content":[{"text":"a"},{"type":"image"},"raw",{"text":7},{"text":"b"}]}}]})",
       "application/json", "answer: a\nb"},
      {"array of parts without text", 200,
       R"({"choices":[{"message":{"content":[{"type":"image"}]}}]})", "application/json",
       R"(provider error: Unexpected local response shape: {"choices":[{"message":{"content":[{"type":"image"}]}}]})"},
      {"array of empty texts", 200, R"({"choices":[{"message":{"content":[{"text":""}]}}]})",
       "application/json",
       R"(provider error: Unexpected local response shape: {"choices":[{"message":{"content":[{"text":""}]}}]})"},
      {"content missing", 200, R"({"choices":[{"message":{"role":"assistant"}}]})",
       "application/json",
       R"(provider error: Unexpected local response shape: {"choices":[{"message":{"role":"assistant"}}]})"},
      {"content null", 200, R"({"choices":[{"message":{"content":null}}]})", "application/json",
       R"(provider error: Unexpected local response shape: {"choices":[{"message":{"content":null}}]})"},
      {"no choices", 200, R"({"choices":[]})", "application/json",
       R"(provider error: Unexpected local response shape: {"choices":[]})"},
      {"choices missing", 200, R"({"object":"error"})", "application/json",
       R"(provider error: Unexpected local response shape: {"object":"error"})"},
      {"503 with JSON", 503, R"({"error":"loading model"})", "application/json",
       R"(provider error: Local LLM error status=503 Service Unavailable, body={"error":"loading model"})"},
      {"502 with HTML", 502, "<html>Bad Gateway</html>", "text/html",
       "provider error: Local LLM JSON parse failed: error decoding response body: expected value "
       "at line 1 column 1"},
      {"JSON followed by junk", 200, R"({"choices":[]} x)", "application/json",
       "provider error: Local LLM JSON parse failed: error decoding response body: trailing "
       "characters at line 1 column 16"},
  };
  ModelServer server;
  local::LocalProvider provider(server.base_url(), "m", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond({c.status, c.body, c.content_type, std::chrono::milliseconds(0)});
    EXPECT_EQ(shown(provider.explain_sql_json("p")), c.shown);
  }
}

TEST(Providers, RequestFailures) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  struct Case {
    std::string name;
    Result<std::string> result;
    std::string prefix;
    std::string detail;
  };
  const std::string key = "sk-secret-value";
  openai::OpenAIProvider openai_closed(key, "m", closed + "/v1");
  local::LocalProvider local_closed(closed, "m", key);
  local::LocalProvider local_bad_url("http://exa mple.invalid:notaport", "m", std::nullopt);
  local::LocalProvider local_ftp("ftp://127.0.0.1", "m", std::nullopt);
  Case cases[] = {
      {"openai, nothing listening", openai_closed.explain_sql_json("p"),
       "provider error: OpenAI request failed: ", "Couldn't connect to server"},
      {"local, nothing listening", local_closed.explain_sql_json("p"),
       "provider error: Local LLM request failed: ", "Couldn't connect to server"},
      {"local, not a URL", local_bad_url.explain_sql_json("p"),
       "provider error: Local LLM request failed: ", "URL"},
      {"local, not HTTP", local_ftp.explain_sql_json("p"),
       "provider error: Local LLM request failed: ", "not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind, ErrorKind::provider);
    const std::string text = c.result.error().display();
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    EXPECT_EQ(text.find(key), std::string::npos) << text;
  }
}

TEST(Providers, TimeoutEndsTheRequest) {
  ModelServer server;
  server.respond(
      {200, R"({"output_text":"late"})", "application/json", std::chrono::milliseconds(1500)});
  HttpTimeouts timeouts;
  timeouts.total = std::chrono::milliseconds(200);
  openai::OpenAIProvider provider("k", "m", server.base_url(), timeouts);
  const std::string text = shown(provider.explain_sql_json("p"));
  EXPECT_EQ(text.rfind("provider error: OpenAI request failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST(Providers, KeyWithLineBreakIsRefusedWithoutShowingIt) {
  ModelServer server;
  const std::string key = "sk-abc\r\nX-Injected: yes";
  openai::OpenAIProvider provider(key, "m", server.base_url());
  const std::string text = shown(provider.explain_sql_json("p"));
  EXPECT_EQ(text,
            "provider error: OpenAI request failed: invalid Authorization header value (control "
            "characters in the API key)");
  EXPECT_TRUE(server.requests().empty());
}

TEST(StatusLine, StandardReasonPhrases) {
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, line] : cases) {
    EXPECT_EQ(status_line(status), line);
  }
}

}  // namespace
}  // namespace marbleton::providers
