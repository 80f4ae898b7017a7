// The forms CI systems read, written from hostile findings: paths and messages from the
// repository under review or a model's answer may hold invalid UTF-8, control bytes, line
// feeds, '%', "::" and Markdown. SARIF must stay JSON that parses, with URIs that need no
// further encoding; each workflow command must stay one line; the pull-request comment must
// keep its own headings, status line and size limit.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/locate.h"
#include "analyzer/rule_table.h"
#include "fuzz_support.h"
#include "repo/pr_review.h"
#include "repo/report.h"
#include "report/ci.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace {

using namespace marbleton;

// True when every byte of `uri` may stand in a URI reference as it is.
bool plain_uri(std::string_view uri) {
  for (const char c : uri) {
    const auto byte = static_cast<unsigned char>(c);
    const bool ok = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= '0' && byte <= '9') ||
                    std::string_view("-._~/%:").find(c) != std::string_view::npos;
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::size_t count_lines(std::string_view text, std::string_view prefix) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (text.substr(start, end - start).starts_with(prefix)) {
      ++n;
    }
    start = end + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<report::LocatedFinding> findings;
  repo::PrReviewReport review;
  review.base = "main";
  review.head = "HEAD";
  review.summary.status = input.ConsumeBool() ? report::Verdict::pass : report::Verdict::fail;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = input.ConsumeRandomLengthString(128);
    report::Finding finding;
    finding.rule_id = input.ConsumeRandomLengthString(32);
    finding.rule = analyzer::rule_id_of(finding.rule_id);
    finding.severity = fuzz::severity_of(input.ConsumeIntegral<std::uint8_t>());
    finding.message = input.ConsumeRandomLengthString(128);
    finding.why_it_matters = input.ConsumeRandomLengthString(64);
    finding.position = {input.ConsumeIntegral<std::size_t>(), input.ConsumeIntegral<std::size_t>()};
    const std::string sql = input.ConsumeRandomLengthString(128);
    for (auto& located : analyzer::locate_findings(path, sql, {finding})) {
      findings.push_back(std::move(located));
    }

    repo::PrFileReview file;
    file.path = "/runner/work/" + path;
    file.location = path;
    file.previous_risk = report::Severity::low;
    file.current_risk = report::Severity::high;
    file.risk_trend = "regressed";
    file.estimated_scan_from = file.estimated_scan_to = file.scan_delta = "unknown";
    // pr-review's rule ids come from the rule catalogue: plain words.
    file.new_issues = {"CROSS_JOIN"};
    review.files.push_back(std::move(file));
  }

  const std::string sarif = report::write_sarif(findings, {}, "0.0.0");
  fuzz::require(text::is_valid_utf8(sarif), "SARIF is UTF-8");
  const auto log = nlohmann::json::parse(sarif, nullptr, false);
  fuzz::require(!log.is_discarded(), "SARIF parses as JSON");
  const auto& results = log["runs"][0]["results"];
  fuzz::require(results.size() == findings.size(), "one SARIF result per finding");
  for (const auto& result : results) {
    if (result.contains("locations")) {
      const auto& uri = result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"];
      fuzz::require(uri.is_string() && plain_uri(uri.get<std::string>()),
                    "a SARIF URI is percent-encoded");
    }
  }

  // What reaches the CI log is the program's output after terminal escaping, as the driver
  // writes it; line feeds and tabs pass it, so the commands must not hold them.
  const std::string commands = report::render_github_commands(findings);
  // One command per finding (each has one location here), then the closing notice.
  fuzz::require(count_lines(commands, "") == findings.size() + 1, "one workflow command per line");
  fuzz::require(count_lines(commands, "::") == findings.size() + 1, "every line is a command");
  fuzz::require(commands.find('\r') == std::string::npos, "no carriage return in commands");
  for (const auto& located : findings) {
    if (!located.path.empty()) {
      fuzz::require(!report::baseline_path(located.path).empty(), "a path stays a path");
    }
  }
  const std::string shown = text::escape_terminal_controls(commands);
  fuzz::require(count_lines(shown, "::") == findings.size() + 1, "escaping keeps the commands");

  const std::string markdown = repo::render_pr_markdown(review);
  fuzz::require(markdown.size() <= repo::kMarkdownCommentLimit, "the comment fits its limit");
  fuzz::require(count_lines(markdown, "- **PR status:**") == 1, "one status line");
  fuzz::require(count_lines(markdown, "## ") == (review.files.empty() ? 2u : 3u),
                "only the report's own section headings");
  fuzz::require(count_lines(markdown, "### ") <= review.files.size(), "one heading per file");
  fuzz::require(text::is_valid_utf8(markdown), "names reach the comment as UTF-8");
  return 0;
}
