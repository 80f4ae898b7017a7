#include "repo/report.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules.h"
#include "repo/paths.h"
#include "text/terminal.h"

namespace marbleton::repo {

namespace {

constexpr const char* kNoRegressions = "No new SQL risk regressions detected.";

std::string count(std::uint64_t n) {
  return std::to_string(n);
}

std::string join_items(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) {
      out += ", ";
    }
    out += item;
  }
  return out;
}

void append_list(std::string& out, const char* heading, const std::vector<std::string>& items) {
  if (items.empty()) {
    return;
  }
  out += std::string(heading) + "\n";
  for (const std::string& item : items) {
    out += "- " + item + "\n";
  }
}

// `text` as a Markdown code span that nothing in it can end or break out of: the fence is one
// backtick longer than the longest run of backticks inside, and every control character (line
// feed and carriage return included, which would start a new Markdown block) is written as
// "\xNN", which a code span shows literally, and so is every C1 or bidirectional control
// character (U+202E would show the rest of a name reversed). File names come from the repository
// under review, so a contributor chooses them.
std::string code_span(std::string_view text) {
  std::string content;
  std::size_t run = 0;
  std::size_t longest = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      text::append_hex_escape(content, byte);
    } else {
      content += c;
    }
  }
  // C1 and bidirectional controls as the terminal escaping writes them: a code span shows them
  // literally, where the characters would reorder or hide what the reader sees.
  content = text::escape_terminal_controls(content);
  // A span strips one space from each end when both are there, and a backtick at an end would
  // join the fence: pad both ends with a space in those cases.
  const bool pad = !content.empty() && (content.front() == '`' || content.back() == '`' ||
                                        (content.front() == ' ' && content.back() == ' '));
  const std::string fence(longest + 1, '`');
  return pad ? fence + " " + content + " " + fence : fence + content + fence;
}

}  // namespace

std::string render_pr_text(const PrReviewReport& report) {
  const PrReviewSummary& s = report.summary;
  std::string out;
  out += "Tessaline PR Review\n";
  out += "Base: " + report.base + "\n";
  out += "Head: " + report.head + "\n\n";
  out += "PR status: " + std::string(report::verdict_label(s.status)) + "\n\n";
  if (s.status == report::Verdict::pass) {
    out += std::string(kNoRegressions) + "\n\n";
  }
  out += count(s.changed_sql_files) + " changed SQL files\n";
  out += count(s.new_high_risk_queries) + " new HIGH-risk queries\n";
  out += count(s.partition_filter_regressions) + " query lost partition filter\n";
  out += count(s.order_by_without_limit_regressions) + " ORDER BY without LIMIT regressions\n";
  out += count(s.possible_join_amplification_regressions) +
         " possible join amplification regressions\n";
  out += count(s.scan_cost_increase_files) + " files increased estimated scan cost\n";
  if (const auto lines = config::gate_policy_lines(report.gate_policy); !lines.empty()) {
    out += "\nGate policy:\n";
    for (const std::string& line : lines) {
      out += "- " + line + "\n";
    }
  }
  for (const PrFileReview& file : report.files) {
    out += "\n";
    out += "File: " + shown_path(file.path) + "\n";
    out += "Previous risk: " + std::string(report::severity_label(file.previous_risk)) + "\n";
    out += "Current risk: " + std::string(report::severity_label(file.current_risk)) + "\n";
    out += "Risk trend: " + file.risk_trend + "\n";
    append_list(out, "New issues:", file.new_issues);
    append_list(out, "Resolved:", file.resolved_issues);
    append_list(out, "Still risky because:", file.persistent_risk_factors);
    out += "Estimated scan: " + file.estimated_scan_from + " -> " + file.estimated_scan_to + "\n";
    out += "Estimated scan delta: " + file.scan_delta + "\n";
  }
  return out;
}

std::string render_pr_ci_text(const PrReviewReport& report) {
  const PrReviewSummary& s = report.summary;
  std::string out;
  out += "PR status: " + std::string(report::verdict_label(s.status)) + "\n";
  out += "Changed SQL files: " + count(s.changed_sql_files) + "\n";
  out += "New HIGH-risk queries: " + count(s.new_high_risk_queries) + "\n";
  out += "Partition filter regressions: " + count(s.partition_filter_regressions) + "\n";
  out +=
      "ORDER BY without LIMIT regressions: " + count(s.order_by_without_limit_regressions) + "\n";
  out +=
      "Join amplification regressions: " + count(s.possible_join_amplification_regressions) + "\n";
  out += "Files with higher estimated scan: " + count(s.scan_cost_increase_files) + "\n";
  if (!report.gate_policy.empty()) {
    out += config::gate_policy_summary(report.gate_policy) + "\n";
  }
  return out;
}

namespace {

// "`path:line`" for each location of `finding` (the first line without one), comma-separated.
std::string finding_places(const std::string& path, const report::Finding& finding) {
  std::vector<report::Position> places = report::finding_locations(finding);
  if (places.empty()) {
    places.push_back({1, 1});
  }
  std::string out;
  for (const report::Position& at : places) {
    if (!out.empty()) {
      out += ", ";
    }
    out += code_span(shown_path(path) + ":" + std::to_string(at.line));
  }
  return out;
}

// What the catalogue advises for a rule; empty for a rule it does not hold.
std::string_view rule_advice(std::optional<analyzer::RuleId> rule) {
  if (!rule) {
    return {};
  }
  return analyzer::rule_info(*rule).suggestion;
}

// One "### `path`" section per file, each ending in its blank line.
std::vector<std::string> markdown_file_sections(const PrReviewReport& report) {
  std::vector<std::string> sections;
  sections.reserve(report.files.size());
  for (const PrFileReview& file : report.files) {
    std::string out;
    // Relative to the repository top: the runner's directories mean nothing to a reader.
    const std::string& shown = file.location.empty() ? file.path : file.location;
    out += "### " + code_span(shown_path(shown)) + "\n\n";
    out += "- **Risk:** " + std::string(report::severity_label(file.previous_risk)) + " -> " +
           report::severity_label(file.current_risk) + " (`" + file.risk_trend + "`)\n";
    out += "- **Estimated scan:** " + file.estimated_scan_from + " -> " + file.estimated_scan_to +
           " (`" + file.scan_delta + "`)\n";
    if (!file.new_issues.empty()) {
      out += "- **New findings:** " + join_items(file.new_issues) + "\n";
      for (const report::Finding& finding : file.new_findings) {
        out += "  - " + finding_places(shown, finding) + " " + finding.rule_id + ": " +
               finding.message;
        if (const std::string_view advice = rule_advice(finding.rule); !advice.empty()) {
          out += " — " + std::string(advice);
        }
        out += "\n";
      }
    }
    if (!file.resolved_issues.empty()) {
      out += "- **Resolved:** " + join_items(file.resolved_issues) + "\n";
    }
    if (!file.persistent_risk_factors.empty()) {
      out += "- **Still risky because:** " + join_items(file.persistent_risk_factors) + "\n";
    }
    if (file.new_issues.empty() && file.resolved_issues.empty() &&
        file.persistent_risk_factors.empty()) {
      out += "- **Notes:** no rule-level changes detected\n";
    }
    out += "\n";
    sections.push_back(std::move(out));
  }
  return sections;
}

// The last line of a Markdown report cut to the comment limit.
std::string omitted_note(std::size_t files) {
  return "_" + std::to_string(files) +
         " more file(s) not shown to stay within the comment size limit; `--json` has them "
         "all._\n";
}

// Past this many lines the section counts the rest, so that a configuration with thousands of
// rule controls cannot push the verdict's comment over its size limit.
constexpr std::size_t kMarkdownPolicyLines = 100;

// "## Gate Policy" and one item per line, each a code span: the values come from the pull
// request, which must not be able to write Markdown into the comment.
std::string markdown_policy_section(const config::GatePolicy& policy) {
  const std::vector<std::string> lines = config::gate_policy_lines(policy);
  if (lines.empty()) {
    return "";
  }
  std::string out = "## Gate Policy\n\n";
  for (std::size_t i = 0; i < lines.size() && i < kMarkdownPolicyLines; ++i) {
    out += "- " + code_span(lines[i]) + "\n";
  }
  if (lines.size() > kMarkdownPolicyLines) {
    out += "- " + std::to_string(lines.size() - kMarkdownPolicyLines) +
           " more change(s); `--json` has them all\n";
  }
  return out + "\n";
}

}  // namespace

std::string render_pr_markdown(const PrReviewReport& report) {
  const PrReviewSummary& s = report.summary;
  std::string out;
  out += "# Tessaline PR Review\n\n";
  out += "## Summary\n\n";
  out += "- **Base:** `" + report.base + "`\n";
  out += "- **Head:** `" + report.head + "`\n";
  out += "- **PR status:** **" + std::string(report::verdict_label(s.status)) + "**\n";
  out += "- **Changed SQL files:** " + count(s.changed_sql_files) + "\n";
  out += "- **New HIGH-risk queries:** " + count(s.new_high_risk_queries) + "\n";
  out += "- **Partition filter regressions:** " + count(s.partition_filter_regressions) + "\n";
  out += "- **ORDER BY without LIMIT regressions:** " +
         count(s.order_by_without_limit_regressions) + "\n";
  out += "- **Join amplification regressions:** " +
         count(s.possible_join_amplification_regressions) + "\n";
  out += "- **Files with higher estimated scan:** " + count(s.scan_cost_increase_files) + "\n\n";
  out += "## Result\n\n";
  out += s.status == report::Verdict::pass ? kNoRegressions
                                           : "This PR introduces new SQL risk regressions.";
  out += "\n\n";
  out += markdown_policy_section(report.gate_policy);
  if (report.files.empty()) {
    return out;
  }
  out += "## File Review\n\n";
  const std::vector<std::string> sections = markdown_file_sections(report);
  std::size_t total = out.size();
  for (const std::string& section : sections) {
    total += section.size();
  }
  if (total <= kMarkdownCommentLimit) {
    for (const std::string& section : sections) {
      out += section;
    }
    return out;
  }
  // Too long for one comment: whole sections only, in report order (riskiest first), and room
  // kept for the line that says what was left out.
  const std::size_t room = kMarkdownCommentLimit - omitted_note(sections.size()).size();
  std::size_t shown = 0;
  while (shown < sections.size() && out.size() + sections[shown].size() <= room) {
    out += sections[shown];
    ++shown;
  }
  out += omitted_note(sections.size() - shown);
  return out;
}

}  // namespace marbleton::repo
