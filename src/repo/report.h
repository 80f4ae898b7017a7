#pragma once

#include <cstddef>
#include <string>

#include "repo/pr_review.h"

// The three text forms of a pull-request review. Each ends with its own line feed.
namespace marbleton::repo {

// The terminal report: summary counters, then each file's risks, rule changes and scan.
std::string render_pr_text(const PrReviewReport& report);

// The seven-line summary for CI logs.
std::string render_pr_ci_text(const PrReviewReport& report);

// GitHub's limit on the body of a pull-request comment, counted here in bytes (never fewer than
// the characters GitHub counts).
constexpr std::size_t kMarkdownCommentLimit = 65536;

// The pull-request comment. Paths, revisions and rule ids are inserted unescaped. At most
// kMarkdownCommentLimit bytes: past it, the remaining file sections are left out and a last
// line counts them.
std::string render_pr_markdown(const PrReviewReport& report);

}  // namespace marbleton::repo
