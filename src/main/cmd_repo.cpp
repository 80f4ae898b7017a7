#include "main/commands.h"

namespace marbleton {

Result<int> run_analyze(const cli::Analyze&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("analyze");
}

Result<int> run_pr_review(const cli::PrReview&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("pr-review");
}

}  // namespace marbleton
