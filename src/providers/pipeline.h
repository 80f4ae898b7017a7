#pragma once

#include <string_view>

#include "analyzer/rules.h"
#include "cli/args.h"
#include "error/error.h"
#include "report/records.h"
#include "sys/environment.h"

namespace marbleton::providers {

struct ExplainOptions {
  analyzer::AnalyzeOptions analyze;
  bool static_only = false;
  cli::ProviderKind provider = cli::ProviderKind::openai;
};

// The default review's explanation pipeline: the static analysis with suppression comments,
// then either the static explanation (static-only: no environment read, nothing sent) or one
// model request whose answer is read and merged with the static result.
Result<report::SqlExplanation> explain_with_provider(std::string_view sql,
                                                     const ExplainOptions& options,
                                                     const sys::EnvMap& env);

}  // namespace marbleton::providers
