#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules.h"
#include "config/config.h"
#include "config/policy.h"
#include "cost/estimate.h"
#include "error/error.h"
#include "level/level.h"
#include "report/ci.h"
#include "report/records.h"
#include "sys/process.h"

// The pull-request review: the SQL files git reports as changed between two revisions, each
// analysed and estimated at both revisions, compared, and counted into a PASS/FAIL status.
namespace marbleton::repo {

// One reviewed file; field order is the JSON key order.
struct PrFileReview {
  std::string path;  // absolute, bytes: shown escaped in text, lossy (and escaped) in JSON
  report::Severity previous_risk = report::Severity::unknown;
  report::Severity current_risk = report::Severity::unknown;
  std::string risk_trend;
  // Rule ids, each once, sorted so that reports are the same from run to run.
  std::vector<std::string> new_issues;
  std::vector<std::string> resolved_issues;
  std::vector<std::string> persistent_risk_factors;
  std::string estimated_scan_from;
  std::string estimated_scan_to;
  std::string scan_delta;
  std::optional<level::Level> cost_regression;
  std::optional<std::string> cost_regression_reason;
  std::optional<std::string> cost_recommendation;
  std::optional<std::string> scan_increase_factor;
  // Not in the JSON: the path relative to the repository top, for the pull-request comment,
  // which must not show the runner's directories.
  std::string location;
  // The head's findings of the rules in `new_issues`, for the comment to list with their places
  // and the rules' advice; last in the JSON, as "new_findings".
  std::vector<report::Finding> new_findings;
};

struct PrReviewSummary {
  report::Verdict status = report::Verdict::pass;
  std::uint64_t changed_sql_files = 0;
  std::uint64_t new_high_risk_queries = 0;
  std::uint64_t partition_filter_regressions = 0;
  std::uint64_t order_by_without_limit_regressions = 0;
  std::uint64_t possible_join_amplification_regressions = 0;
  std::uint64_t scan_cost_increase_files = 0;
};

struct PrReviewReport {
  std::string base;
  std::string head;
  PrReviewSummary summary;
  std::vector<PrFileReview> files;
  // For the CI forms and the baseline, with paths relative to the repository top: every head
  // finding of the reviewed files before the baseline, the new head findings that the baseline
  // does not record (FileComparison::new_locations), and the reviewed files, in review order.
  // The findings only with PrReviewRequest::keep_findings.
  std::vector<report::LocatedFinding> head_findings;
  std::vector<report::LocatedFinding> new_findings;
  std::vector<std::string> reviewed_paths;
  // The suppression markers' warnings of the head files, ready for standard error.
  std::string marker_warnings;
  // Notices for standard error ("No changed SQL files under DIR").
  std::string notices;
  // How the head's gate policy differs from the base's, which is in force; set by the caller.
  // Every form of the report lists it, and only when it says something.
  config::GatePolicy gate_policy;
};

// How the two scan estimates of a file are written: format_tb, or format_bytes_human for the
// cost-difference view.
enum class ScanFormat { tb, human };

struct PrReviewRequest {
  std::string base;
  std::string head;
  std::string dir;
  std::string glob;
  cost::ScanOptions scan;
  ScanFormat scan_format = ScanFormat::tb;
  analyzer::Context options;
  // Findings recorded here, at either revision, count nowhere.
  const report::Baseline* baseline = nullptr;
  // Place the head findings for the CI forms and the baseline file (the report's head_findings
  // and new_findings); a review that prints neither places nothing.
  bool keep_findings = false;
};

// Lists the files changed from the merge base of base and head to head with git, reads each at
// the merge base and at head (git runs one call at a time, base side first), compares and
// sorts. When base is an ancestor of head, its merge base is base itself. Errors of git and of the
// statistics file end the review.
Result<PrReviewReport> review_pull_request(const PrReviewRequest& request,
                                           const sys::ProcessRunner& run);

// "regressed", "improved" or "unchanged", comparing severity ranks.
std::string risk_trend_label(report::Severity base, report::Severity head);

// "+1.50 TB", "-0.25 TB", "0.00 TB", or "unknown" unless both counts are present.
std::string format_scan_delta(std::optional<std::uint64_t> base, std::optional<std::uint64_t> head);

// High (ten times or more), medium (three times or more) or low when head exceeds a non-zero
// base; nothing otherwise.
std::optional<level::Level> cost_regression_level(std::optional<std::uint64_t> base,
                                                  std::optional<std::uint64_t> head);

// head / base with one decimal and "x" ("2.5x"), under the same condition as the level.
std::optional<std::string> scan_increase_factor(std::optional<std::uint64_t> base,
                                                std::optional<std::uint64_t> head);

// The first filter of the query's lineage report (its WHERE condition), if any, from the
// lineage report of `analysis`, the statements read as `dialect` reads them.
std::optional<std::string> first_filter(std::string_view sql,
                                        analyzer::Analysis analysis = analyzer::Analysis::text,
                                        analyzer::Dialect dialect = analyzer::Dialect::generic);

struct CostExplanation {
  std::optional<std::string> reason;
  std::optional<std::string> recommendation;
};

// Why a file may scan more at head than at base; `base_sql` is absent for a new file. Filters
// and tables are read with `analysis`, the statements as `dialect` reads them.
CostExplanation explain_cost_regression(std::optional<std::string_view> base_sql,
                                        std::string_view head_sql,
                                        const std::vector<report::Finding>& base_findings,
                                        const std::vector<report::Finding>& head_findings,
                                        analyzer::Analysis analysis = analyzer::Analysis::text,
                                        analyzer::Dialect dialect = analyzer::Dialect::generic);

// What changed in one file between its two revisions, from the findings of each placed in the
// file (`analyzer::locate_findings`), after the baseline.
struct FileComparison {
  // Rule ids, each once, sorted.
  std::vector<std::string> new_issues;
  std::vector<std::string> resolved_issues;
  std::vector<std::string> persistent_risk_factors;
  report::Severity base_risk = report::Severity::unknown;
  report::Severity head_risk = report::Severity::unknown;
  // The file counts in new_high_risk_queries: it became HIGH, or it holds a HIGH finding at a
  // statement that was not there at base, whatever its risk was before.
  bool new_high_risk = false;
  // The head findings to annotate: those of the rules in `new_issues` whole, and of the other
  // rules only the locations whose statement was not there at base.
  std::vector<report::LocatedFinding> new_locations;
};

// Compares the head findings with the base ones. A location is told apart by its fingerprint,
// the one a baseline file records, which follows the rule, the path and the statement's
// normalised text; `base_fingerprints` are those of every location at base, the baseline's
// included (what the baseline hides at base, it hides at head too).
FileComparison compare_revisions(const std::vector<report::LocatedFinding>& base,
                                 const std::vector<report::LocatedFinding>& head,
                                 const std::set<std::string>& base_fingerprints);

// The gate policy as the JSON report's "gate_policy" holds it: {"base", "from" ("base" or
// "checkout"), "changes": [{"file", "change", "direction", "applied", "message"}]}.
nlohmann::ordered_json gate_policy_json(const config::GatePolicy& policy);

// The report as JSON with keys in field order; absent texts are null. "gate_policy" follows
// the files when the gate policy has something to say.
nlohmann::ordered_json pr_review_json(const PrReviewReport& report);

// The cost-difference view: only files whose estimate grew from a non-zero base.
std::string render_cost_diff_text(const PrReviewReport& report);

}  // namespace marbleton::repo
