#pragma once

#include <string>

#include "repo/pr_review.h"

// The three text forms of a pull-request review. Each ends with its own line feed.
namespace marbleton::repo {

// The terminal report: summary counters, then each file's risks, rule changes and scan.
std::string render_pr_text(const PrReviewReport& report);

// The seven-line summary for CI logs.
std::string render_pr_ci_text(const PrReviewReport& report);

// The pull-request comment. Paths, revisions and rule ids are inserted unescaped.
std::string render_pr_markdown(const PrReviewReport& report);

}  // namespace marbleton::repo
