#pragma once

#include <memory>

#include "error/error.h"
#include "providers/provider.h"
#include "sys/environment.h"

namespace marbleton::providers {

// The model services a review can ask.
enum class ProviderKind { openai, local };

// The provider that `kind` names, configured from the environment: its model, address and key.
// Fails with a `missing_env` error when a required variable is unset (or not valid UTF-8).
Result<std::unique_ptr<LlmProvider>> make_provider(ProviderKind kind, const sys::EnvMap& env);

}  // namespace marbleton::providers
