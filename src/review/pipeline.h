#pragma once

#include <string_view>

#include "analyzer/rules.h"
#include "config/config.h"
#include "error/error.h"
#include "providers/provider.h"
#include "report/records.h"

// The default review's pipeline, above every engine it drives: the static analysis with
// suppression comments, the optional model request, the merge and the rule controls.
// May include every engine; only main/ includes it.
namespace marbleton::review {

struct ExplainOptions {
  analyzer::Context analyze;
  bool static_only = false;
};

// The static analysis with suppression comments, then either the static explanation (static-only:
// no environment read, nothing sent) or one model request whose answer is read and merged with the
// static result. The provider is made by `make_provider` (main/ passes the configured model
// service), only when a request is sent.
Result<report::SqlExplanation> explain_with_provider(
    std::string_view sql, const ExplainOptions& options,
    const providers::ProviderFactory& make_provider);

// The whole review of one query: explain_with_provider, then the configuration's rule controls
// (disabled rules dropped, severities overridden).
Result<report::SqlExplanation> review_sql(std::string_view sql, const ExplainOptions& options,
                                          const config::TessalineConfig& config,
                                          const providers::ProviderFactory& make_provider);

}  // namespace marbleton::review
