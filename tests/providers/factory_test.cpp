#include "providers/factory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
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

// What the environment leaves out takes its default; each provider sends one request.
TEST(MakeProvider, DefaultsAndOneRequest) {
  struct Case {
    std::string name;
    ProviderKind provider;
    std::string reply;
    std::string base_suffix;  // appended to the server's address
    std::string path;
    std::optional<std::string> authorization;
    std::string model;
  };
  const Case cases[] = {
      // An empty key counts as set and is sent as it is.
      {"openai, empty key, default model", ProviderKind::openai, R"({"output_text":"{}"})", "/",
       "/responses", "Bearer", "gpt-4.1-mini"},
      {"local without a key", ProviderKind::local, R"({"choices":[{"message":{"content":"{}"}}]})",
       "//", "/v1/chat/completions", std::nullopt, "llama"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelServer server;
    server.respond_json(200, c.reply);
    const std::string base_url = server.base_url() + c.base_suffix;
    const sys::EnvMap env =
        c.provider == ProviderKind::openai
            ? sys::EnvMap{{"OPENAI_API_KEY", ""}, {"OPENAI_BASE_URL", base_url}}
            : sys::EnvMap{{"LOCAL_LLM_MODEL", "llama"}, {"LOCAL_LLM_BASE_URL", base_url}};
    auto provider = make_provider(c.provider, env);
    ASSERT_TRUE(provider.has_value()) << provider.error().display();
    auto answer = (*provider)->explain_sql_json("prompt");
    ASSERT_TRUE(answer.has_value()) << answer.error().display();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].header("Authorization"), c.authorization);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["model"], c.model);
  }
}

}  // namespace
}  // namespace marbleton::providers
