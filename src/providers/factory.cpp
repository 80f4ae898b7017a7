#include "providers/factory.h"

#include <optional>

#include "providers/local/local.h"
#include "providers/openai/openai.h"
#include "text/utf8.h"

namespace marbleton::providers {

namespace {

// A variable that is unset or not valid UTF-8 counts as absent; an empty one is set.
std::optional<std::string> text_variable(const sys::EnvMap& env, const std::string& name) {
  auto value = sys::env_value(env, name);
  if (!value || !text::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<std::unique_ptr<LlmProvider>> make_provider(ProviderKind kind, const sys::EnvMap& env) {
  if (kind == ProviderKind::local) {
    auto model = text_variable(env, "LOCAL_LLM_MODEL");
    if (!model) {
      return tl::unexpected(missing_env_error("LOCAL_LLM_MODEL"));
    }
    std::string base_url =
        text_variable(env, "LOCAL_LLM_BASE_URL").value_or(local::kDefaultBaseUrl);
    std::optional<std::string> api_key = text_variable(env, "LOCAL_LLM_API_KEY");
    return std::make_unique<local::LocalProvider>(std::move(base_url), std::move(*model),
                                                  std::move(api_key));
  }
  auto api_key = text_variable(env, "OPENAI_API_KEY");
  if (!api_key) {
    return tl::unexpected(missing_env_error("OPENAI_API_KEY"));
  }
  std::string model = text_variable(env, "OPENAI_MODEL").value_or(openai::kDefaultModel);
  std::string base_url = text_variable(env, "OPENAI_BASE_URL").value_or(openai::kDefaultBaseUrl);
  return std::make_unique<openai::OpenAIProvider>(std::move(*api_key), std::move(model),
                                                  std::move(base_url));
}

}  // namespace marbleton::providers
