#include "providers/factory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/model_server.h"

namespace marbleton::providers {
namespace {

using testing::ModelServer;

TEST(MakeProvider, MissingVariablesFailBeforeSending) {
  ModelServer server;
  struct Case {
    std::string name;
    ProviderKind provider;
    sys::EnvMap env;
    std::string shown;
  };
  const Case cases[] = {
      {"openai without a key",
       ProviderKind::openai,
       {{"OPENAI_BASE_URL", server.base_url()}, {"OPENAI_MODEL", "m"}},
       "missing required environment variable: OPENAI_API_KEY"},
      {"openai key not UTF-8",
       ProviderKind::openai,
       {{"OPENAI_BASE_URL", server.base_url()}, {"OPENAI_API_KEY", "\xff\xfe"}},
       "missing required environment variable: OPENAI_API_KEY"},
      {"local without a model",
       ProviderKind::local,
       {{"LOCAL_LLM_BASE_URL", server.base_url()},
        {"LOCAL_LLM_API_KEY", "k"},
        {"OPENAI_API_KEY", "k"}},
       "missing required environment variable: LOCAL_LLM_MODEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = make_provider(c.provider, c.env);
    ASSERT_FALSE(provider.has_value());
    EXPECT_EQ(provider.error().kind, ErrorKind::missing_env);
    EXPECT_EQ(provider.error().display(), c.shown);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(MakeProvider, OpenAIWithDefaults) {
  ModelServer server;
  server.respond_json(200, R"({"output_text":"{}"})");
  auto provider = make_provider(
      ProviderKind::openai, {{"OPENAI_API_KEY", ""}, {"OPENAI_BASE_URL", server.base_url() + "/"}});
  ASSERT_TRUE(provider.has_value()) << provider.error().display();
  auto answer = (*provider)->explain_sql_json("prompt");
  ASSERT_TRUE(answer.has_value()) << answer.error().display();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/responses");
  // An empty key counts as set and is sent as it is.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer");
  const nlohmann::json body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "gpt-4.1-mini");
  EXPECT_EQ(body["input"], "prompt");
}

TEST(MakeProvider, LocalWithoutKeySendsNoAuthorization) {
  ModelServer server;
  server.respond_json(200, R"({"choices":[{"message":{"content":"{}"}}]})");
  auto provider = make_provider(
      ProviderKind::local,
      {{"LOCAL_LLM_MODEL", "llama"}, {"LOCAL_LLM_BASE_URL", server.base_url() + "//"}});
  ASSERT_TRUE(provider.has_value()) << provider.error().display();
  auto answer = (*provider)->explain_sql_json("prompt");
  ASSERT_TRUE(answer.has_value()) << answer.error().display();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["model"], "llama");
}

}  // namespace
}  // namespace marbleton::providers
