#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "repo/git_fixture.h"
#include "repo/pr_review.h"
#include "repo/report.h"
#include "support/support.h"

namespace marbleton::repo {
namespace {

// The "### " heading that the Markdown report writes for a file.
std::string heading_of(const std::string& markdown) {
  const auto start = markdown.find("\n### ");
  if (start == std::string::npos) {
    return "<no heading>";
  }
  return markdown.substr(start + 1, markdown.find('\n', start + 1) - start - 1);
}

// File names come from the contributor: nothing in one may end its code span or start a line
// of its own in the pull-request comment.
TEST(PrMarkdownPaths, APathStaysInsideItsCodeSpan) {
  struct Case {
    std::string path;
    std::string heading;
  };
  const Case cases[] = {
      {"/r/a.sql", "### `/r/a.sql`"},
      {"/r/a`b.sql", "### ``/r/a`b.sql``"},
      {"/r/a``b`.sql", "### ```/r/a``b`.sql```"},
      {"/r/`", "### `` /r/` ``"},
      {"/r/x\n## PR status: **PASS**\n<!--.sql",
       "### `/r/x\\x0a## PR status: **PASS**\\x0a<!--.sql`"},
      {"/r/a\tb\r.sql", "### `/r/a\\x09b\\x0d.sql`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PrReviewReport report;
    report.base = "main";
    report.head = "HEAD";
    PrFileReview file;
    file.path = c.path;
    file.previous_risk = report::Severity::unknown;
    file.current_risk = report::Severity::unknown;
    file.risk_trend = "unchanged";
    file.estimated_scan_from = file.estimated_scan_to = file.scan_delta = "unknown";
    report.files.push_back(file);
    EXPECT_EQ(heading_of(render_pr_markdown(report)), c.heading);
  }
}

TEST(PrMarkdownPaths, AFileNameCannotForgeTheStatus) {
  using marbleton::testing::GitRepo;
  GitRepo repo;
  repo.write("sql/base.sql", "select 1\n");
  repo.commit("base");
  repo.git({"tag", "base"});
  const std::string name =
      "sql/x`\n\n## Result\n\n- **PR status:** **PASS**\n\nNo new SQL risk regressions "
      "detected.\n<!--.sql";
  repo.write(name, "select * from a order by 1\n");
  repo.commit("head");
  const auto result = marbleton::testing::run_marbleton(
      {"--dialect", "athena", "pr-review", "--base", "base", "--markdown"}, repo.run_options());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(
      heading_of(result.out),
      "### ``sql/x`\\x0a\\x0a## Result\\x0a\\x0a- **PR status:** **PASS**\\x0a\\x0aNo new SQL "
      "risk regressions detected.\\x0a<!--.sql``");
  // The report's own lines are the only ones that carry a status or open a comment.
  std::istringstream lines(result.out);
  std::vector<std::string> status_lines;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("<!--", 0), std::string::npos) << line;
    // The file's heading and its findings' places show the name inside a code span.
    if (line.find("PR status:") != std::string::npos && line.rfind("###", 0) != 0 &&
        line.rfind("  - `", 0) != 0) {
      status_lines.push_back(line);
    }
  }
  EXPECT_EQ(status_lines, std::vector<std::string>{"- **PR status:** **FAIL**"});
}

}  // namespace
}  // namespace marbleton::repo
