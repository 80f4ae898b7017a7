#pragma once

#include <string>

#include "providers/http.h"
#include "providers/provider.h"

namespace marbleton::providers::openai {

// The public API's base address; OPENAI_BASE_URL replaces it (a gateway, a proxy, a test server).
inline constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";
inline constexpr const char* kDefaultModel = "gpt-4.1-mini";

// The OpenAI Responses API: one POST to "{base}/responses".
class OpenAIProvider : public LlmProvider {
 public:
  // `base_url` is stored with every trailing "/" removed. The key goes into the Authorization
  // header and nowhere else.
  OpenAIProvider(std::string api_key, std::string model, std::string base_url = kDefaultBaseUrl,
                 HttpTimeouts timeouts = {});

  Result<std::string> explain_sql_json(const std::string& prompt) override;

 private:
  std::string api_key_;
  std::string model_;
  std::string base_url_;
  HttpClient client_;
};

// The request body: {"input", "model", "text": {"format": {"type": "json_object"}}}, compact.
std::string openai_request_body(const std::string& prompt, const std::string& model);

}  // namespace marbleton::providers::openai
