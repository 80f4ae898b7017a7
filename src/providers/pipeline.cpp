#include "providers/pipeline.h"

#include <memory>
#include <optional>
#include <string>

#include "analyzer/suppress.h"
#include "prompt/answer.h"
#include "prompt/prompt.h"
#include "providers/local/local.h"
#include "providers/openai/openai.h"
#include "sys/files.h"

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

Result<std::unique_ptr<LlmProvider>> make_provider(cli::ProviderKind kind, const sys::EnvMap& env) {
  if (kind == cli::ProviderKind::local) {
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

}  // namespace

Result<report::SqlExplanation> explain_with_provider(std::string_view sql,
                                                     const ExplainOptions& options,
                                                     const sys::EnvMap& env) {
  analyzer::StaticAnalysis analysis = analyzer::analyze_sql(sql, options.analyze);
  analyzer::apply_suppressions(analysis, sql);
  if (options.static_only) {
    return analyzer::static_explanation(analysis);
  }
  const std::string prompt_text = prompt::build_prompt(sql);
  auto provider = make_provider(options.provider, env);
  if (!provider) {
    return tl::unexpected(provider.error());
  }
  auto answer = (*provider)->explain_sql_json(prompt_text);
  if (!answer) {
    return tl::unexpected(answer.error());
  }
  auto explanation = prompt::parse_sql_explanation(*answer);
  if (!explanation) {
    return tl::unexpected(explanation.error());
  }
  prompt::merge_static_analysis(*explanation, analysis);
  return explanation;
}

}  // namespace marbleton::providers
