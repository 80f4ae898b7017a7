#pragma once

#include <optional>
#include <string>

#include "providers/http.h"
#include "providers/provider.h"

namespace marbleton::providers::local {

// Plain HTTP on the loopback address, where local model servers listen by default.
inline constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:8080";

// A local server speaking the OpenAI-compatible chat-completions protocol: one POST to
// "{base}/v1/chat/completions".
class LocalProvider : public LlmProvider {
 public:
  // `base_url` is stored with every trailing "/" removed. Without `api_key` the request carries
  // no Authorization header.
  LocalProvider(std::string base_url, std::string model, std::optional<std::string> api_key,
                HttpTimeouts timeouts = {});

  Result<std::string> explain_sql_json(const std::string& prompt) override;

 private:
  std::string base_url_;
  std::string model_;
  std::optional<std::string> api_key_;
  HttpClient client_;
};

// The request body: {"messages": [{"content", "role": "user"}], "model", "response_format":
// {"type": "json_object"}, "temperature": 0.2}, compact.
std::string local_request_body(const std::string& prompt, const std::string& model);

}  // namespace marbleton::providers::local
