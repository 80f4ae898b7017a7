#include "repo/analyze.h"

#include <algorithm>
#include <bitset>
#include <iterator>
#include <optional>

#include "analyzer/locate.h"
#include "analyzer/pg_migration.h"
#include "analyzer/suppress.h"
#include "repo/includes.h"
#include "repo/paths.h"
#include "sys/files.h"
#include "sys/parallel.h"
#include "text/utf8.h"

namespace marbleton::repo {

namespace {

using report::Finding;
using report::Severity;

constexpr const char* kNoFindingsReason = "No obvious anti-patterns detected";

// What one file contributes; small, so that memory stays flat however many files there are.
struct FileOutcome {
  Severity risk = Severity::unknown;
  std::vector<std::string> rules;  // the findings' rule ids, as the report prints them
  std::bitset<analyzer::kRuleCount> table_rules;  // which of the table's rules fired
  std::string reason;                             // only when verbose
  std::string location;
  std::vector<report::LocatedFinding> located;  // only when kept or a baseline applies
  std::string marker_warnings;
};

// The why-it-matters text of the most severe finding; the last one wins among equals.
std::string reason_of(const std::vector<Finding>& findings) {
  const Finding* chosen = report::worst_finding(findings);
  return chosen == nullptr ? kNoFindingsReason : chosen->why_it_matters;
}

std::string location_of(const std::string& path, const AnalyzeRequest& request) {
  if (!request.location_root.empty()) {
    return relative_location(path, request.location_cwd, request.location_root);
  }
  return report::location_path(path);
}

Result<FileOutcome> analyze_file(const std::string& path, const AnalyzeRequest& request) {
  auto text = sys::read_text_file(path);
  if (!text) {
    return fail(shown_path(path) + ": " + text.error().message);
  }
  analyzer::Context options = request.options;
  // A file psql runs is reviewed with what it includes, read below the repository's top (the
  // working directory outside one); a NUL byte in it ends the analysis.
  std::optional<DiskIncludes> includes;
  std::string name;
  if (options.dialect == analyzer::Dialect::postgres) {
    if (auto checked = refuse_nul_byte(shown_path(path), *text); !checked) {
      return tl::unexpected(checked.error());
    }
    auto cwd = current_dir();
    if (!cwd) {
      return tl::unexpected(cwd.error());
    }
    const std::string root = request.location_root.empty() ? *cwd : request.location_root;
    includes.emplace(root);
    name = include_name(path, *cwd, root);
    options.includes = &*includes;
    options.path = name;
  }
  report::SqlExplanation explanation = analyzer::analyze_query(*text, options);
  FileOutcome outcome;
  outcome.marker_warnings =
      analyzer::marker_warning_text(shown_path(path), *text, request.options.analysis,
                                    request.options.dialect) +
      analyzer::body_warning_text(shown_path(path), *text, request.options.dialect);
  if (request.keep_findings || request.baseline != nullptr) {
    outcome.location = location_of(path, request);
    outcome.located = analyzer::locate_findings(outcome.location, *text, explanation.findings,
                                                request.options.dialect);
    if (request.baseline != nullptr) {
      report::drop_baseline_findings(explanation, outcome.located, *request.baseline);
    }
    if (!request.keep_findings) {
      outcome.located.clear();
    }
  }
  outcome.risk = worst_finding_severity(explanation.findings);
  outcome.rules.reserve(explanation.findings.size());
  for (Finding& finding : explanation.findings) {
    if (finding.rule) {
      outcome.table_rules.set(static_cast<std::size_t>(*finding.rule));
    }
    outcome.rules.push_back(std::move(finding.rule_id));
  }
  if (request.verbose == Verbose::yes) {
    outcome.reason = reason_of(explanation.findings);
  }
  return outcome;
}

bool has_rule(const std::bitset<analyzer::kRuleCount>& rules,
              std::initializer_list<analyzer::RuleId> ids) {
  return std::any_of(ids.begin(), ids.end(),
                     [&](analyzer::RuleId id) { return rules.test(static_cast<std::size_t>(id)); });
}

struct FileRisk {
  std::size_t index;  // into the path list
  Severity risk;
  std::vector<std::string> rules;
};

void append_lines(std::string& out, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    out += "- " + item + "\n";
  }
}

std::string join_rules(const std::vector<std::string>& rules) {
  std::string out;
  for (const std::string& rule : rules) {
    if (!out.empty()) {
      out += ", ";
    }
    out += rule;
  }
  return out;
}

}  // namespace

Severity worst_finding_severity(const std::vector<Finding>& findings) {
  return report::worst_severity(findings);
}

Result<AnalyzeReport> analyze_files(const std::vector<std::string>& paths,
                                    const AnalyzeRequest& request) {
  auto outcomes = sys::ordered_parallel_map<Result<FileOutcome>>(
      paths.size(), [&](std::size_t i) { return analyze_file(paths[i], request); });

  AnalyzeReport report;
  AnalyzeSummary& summary = report.summary;
  std::vector<FileRisk> risks;
  risks.reserve(paths.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) {
      return tl::unexpected(outcomes[i].error());
    }
    FileOutcome& outcome = *outcomes[i];
    ++summary.analyzed_files;
    report.marker_warnings += outcome.marker_warnings;
    if (request.keep_findings) {
      report.location_paths.push_back(std::move(outcome.location));
      std::move(outcome.located.begin(), outcome.located.end(), std::back_inserter(report.located));
    }
    for (const std::string& rule : outcome.rules) {
      ++report.warnings[rule];
    }
    switch (outcome.risk) {
      case Severity::high:
        ++summary.high_files;
        break;
      case Severity::medium:
        ++summary.medium_files;
        break;
      case Severity::low:
      case Severity::unknown:
        ++summary.low_files;
        break;
    }
    if (has_rule(outcome.table_rules, {analyzer::RuleId::full_table_scan_likely})) {
      ++summary.full_table_scan_files;
    }
    if (has_rule(outcome.table_rules,
                 {analyzer::RuleId::multiple_joins, analyzer::RuleId::wide_join_graph})) {
      ++summary.multi_join_files;
    }
    if (has_rule(outcome.table_rules,
                 {analyzer::RuleId::cross_join, analyzer::RuleId::possible_cartesian_join})) {
      ++summary.cartesian_files;
    }
    if (request.verbose == Verbose::yes) {
      report.verbose_files.push_back(
          {paths[i], outcome.risk, outcome.rules, std::move(outcome.reason)});
    }
    risks.push_back({i, outcome.risk, std::move(outcome.rules)});
  }

  std::stable_sort(risks.begin(), risks.end(), [](const FileRisk& a, const FileRisk& b) {
    int rank_a = report::severity_rank(a.risk);
    int rank_b = report::severity_rank(b.risk);
    if (rank_a != rank_b) {
      return rank_a > rank_b;
    }
    return a.rules.size() > b.rules.size();
  });
  std::size_t shown = std::min(request.top, risks.size());
  for (std::size_t i = 0; i < shown; ++i) {
    summary.top_files.push_back({paths[risks[i].index], risks[i].risk, std::move(risks[i].rules)});
  }
  return report;
}

std::string render_analyze_text(const AnalyzeSummary& summary, const RuleCounts& warnings,
                                const std::vector<VerboseFile>& verbose_files) {
  auto count = [](std::uint64_t n) {
    return std::to_string(n);
  };
  std::string out;
  out += "Tessaline Report\n";
  out += "Scope: current selection\n";
  out += "\n";
  out += "Analyzed " + count(summary.analyzed_files) + " SQL files\n";
  out += "\n";
  out += "Top risks:\n";
  out += "1. " + count(summary.high_files) + " HIGH-risk files\n";
  out += "2. " + count(summary.full_table_scan_files) + " files likely scan full tables\n";
  out += "3. " + count(summary.multi_join_files) + " files have complex multi-join patterns\n";
  out += "4. " + count(summary.cartesian_files) +
         " files contain CROSS JOIN or likely Cartesian behavior\n";
  out += "\n";
  out += "Severity shape:\n";
  out += "HIGH: " + count(summary.high_files) + " files\n";
  out += "MEDIUM: " + count(summary.medium_files) + " files\n";
  out += "LOW: " + count(summary.low_files) + " files\n";
  out += "\n";
  out += "Most severe files:\n";
  if (summary.top_files.empty()) {
    out += "- none\n";
  }
  for (const TopFile& file : summary.top_files) {
    out += "- " + shown_path(file.path) + "  " + report::severity_label(file.risk);
    if (!file.rules.empty()) {
      out += "  " + join_rules(file.rules);
    }
    out += "\n";
  }
  out += "\n";
  out += "Warnings:\n";
  if (warnings.empty()) {
    out += "- none\n";
  }
  for (const auto& [rule, n] : warnings) {
    out += "- " + count(n) + " " + rule + "\n";
  }
  if (!verbose_files.empty()) {
    out += "\n";
    for (const VerboseFile& file : verbose_files) {
      out += "File: " + shown_path(file.path) + "\n";
      out += "Risk: " + std::string(report::severity_label(file.risk)) + "\n";
      out += "Findings:\n";
      append_lines(out, file.findings);
      out += "Reason: " + file.reason + "\n";
      out += "\n";
    }
  }
  return out;
}

nlohmann::json analyze_report_json(const AnalyzeReport& report) {
  const AnalyzeSummary& summary = report.summary;
  nlohmann::json top_files = nlohmann::json::array();
  for (const TopFile& file : summary.top_files) {
    nlohmann::json entry = {{"path", text::utf8_lossy(file.path)},
                            {"risk", report::severity_label(file.risk)},
                            {"rules", file.rules}};
    if (auto escaped = escaped_path_for_json(file.path)) {
      entry["path_escaped"] = *escaped;
    }
    top_files.push_back(std::move(entry));
  }
  nlohmann::json verbose_files = nlohmann::json::array();
  for (const VerboseFile& file : report.verbose_files) {
    nlohmann::json entry = {{"findings", file.findings},
                            {"path", text::utf8_lossy(file.path)},
                            {"reason", file.reason},
                            {"risk", report::severity_label(file.risk)}};
    if (auto escaped = escaped_path_for_json(file.path)) {
      entry["path_escaped"] = *escaped;
    }
    verbose_files.push_back(std::move(entry));
  }
  nlohmann::json warnings = nlohmann::json::object();
  for (const auto& [rule, n] : report.warnings) {
    warnings[rule] = n;
  }
  nlohmann::json out = nlohmann::json::object();
  out["summary"] = {{"analyzed_files", summary.analyzed_files},
                    {"cartesian_files", summary.cartesian_files},
                    {"full_table_scan_files", summary.full_table_scan_files},
                    {"high_files", summary.high_files},
                    {"low_files", summary.low_files},
                    {"medium_files", summary.medium_files},
                    {"multi_join_files", summary.multi_join_files},
                    {"top_files", std::move(top_files)}};
  out["verbose_files"] = std::move(verbose_files);
  out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace marbleton::repo
