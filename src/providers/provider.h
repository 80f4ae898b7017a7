#pragma once

#include <functional>
#include <memory>
#include <string>

#include "error/error.h"

// providers/: the HTTP clients of the model providers and their factory. Includes prompt/ (its
// JSON reader) and the floors below.
namespace marbleton::providers {

// A language model that answers the review prompt. One provider makes one request.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  // Sends `prompt` and returns the model's answer text unchanged. Fails with a `provider`
  // error when the request fails, the reply is not JSON, its status is not 2xx, or it holds no
  // answer text.
  virtual Result<std::string> explain_sql_json(const std::string& prompt) = 0;
};

// Makes the provider a review asks, only once the review needs one, so that a review that sends
// nothing reads no configuration. Fails as the provider's configuration fails.
using ProviderFactory = std::function<Result<std::unique_ptr<LlmProvider>>()>;

}  // namespace marbleton::providers
