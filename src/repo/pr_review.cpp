#include "repo/pr_review.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "analyzer/locate.h"
#include "analyzer/pg_migration.h"
#include "analyzer/suppress.h"
#include "insights/lineage.h"
#include "insights/precise_lineage.h"
#include "insights/precise_tables.h"
#include "insights/readers.h"
#include "insights/tables.h"
#include "repo/analyze.h"
#include "repo/git.h"
#include "repo/includes.h"
#include "repo/paths.h"
#include "repo/walk.h"
#include "text/utf8.h"

namespace marbleton::repo {

namespace {

using report::Finding;
using report::Severity;

constexpr double kBytesPerTb = 1e12;

// Fixed notation, rounded to nearest with exact ties to even (the C library's rounding).
std::string fixed(double value, int decimals) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (n < 0) {
    return "";
  }
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

bool has_rule(const std::vector<Finding>& findings, analyzer::RuleId rule) {
  return std::any_of(findings.begin(), findings.end(),
                     [&](const Finding& finding) { return finding.rule == rule; });
}

// True when `rule_id` fires at head and did not at base.
bool gained(const std::vector<Finding>& base, const std::vector<Finding>& head,
            analyzer::RuleId rule) {
  return !has_rule(base, rule) && has_rule(head, rule);
}

std::set<std::string> rule_ids(const std::vector<Finding>& findings) {
  std::set<std::string> ids;
  for (const Finding& finding : findings) {
    ids.insert(finding.rule_id);
  }
  return ids;
}

std::string format_scan(std::optional<std::uint64_t> bytes, ScanFormat format) {
  return format == ScanFormat::human ? cost::format_bytes_human(bytes) : cost::format_tb(bytes);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// One revision of a file through the per-query pipeline, its findings placed in the file.
struct Reviewed {
  // Every finding, before the baseline: for the baseline file and the fingerprints at base.
  std::vector<report::LocatedFinding> placed;
  // What the baseline leaves of them, in the same order as `findings`.
  std::vector<report::LocatedFinding> counted;
  std::vector<Finding> findings;
};

// `includes` reads what the file includes, at the revision read.
Reviewed reviewed_findings(std::string_view sql, const std::string& location,
                           const PrReviewRequest& request,
                           const analyzer::IncludeReader& includes) {
  analyzer::Context options = request.options;
  options.includes = &includes;
  options.path = location;
  report::SqlExplanation explanation = analyzer::analyze_query(sql, options);
  Reviewed out;
  out.placed = analyzer::locate_findings(location, sql, explanation.findings, options.dialect);
  if (request.baseline == nullptr) {
    out.counted = out.placed;
  } else {
    report::drop_baseline_findings(explanation, out.placed, *request.baseline);
    for (const report::LocatedFinding& located : out.placed) {
      if (auto rest = report::baseline_remainder(*request.baseline, located)) {
        out.counted.push_back(std::move(*rest));
      }
    }
  }
  out.findings = std::move(explanation.findings);
  return out;
}

std::vector<Finding> findings_of(const std::vector<report::LocatedFinding>& located) {
  std::vector<Finding> out;
  out.reserve(located.size());
  for (const report::LocatedFinding& one : located) {
    out.push_back(one.finding);
  }
  return out;
}

// `located` with only the locations whose fingerprint is not in `seen`, or nothing when none
// is left.
std::optional<report::LocatedFinding> unseen_locations(const report::LocatedFinding& located,
                                                       const std::set<std::string>& seen) {
  const std::vector<report::Position> positions = report::finding_locations(located.finding);
  const std::size_t count = std::max<std::size_t>(located.location_fingerprints.size(), 1);
  report::LocatedFinding rest = located;
  rest.finding.locations.clear();
  rest.location_fingerprints.clear();
  for (std::size_t k = 0; k < count; ++k) {
    std::string print = report::location_fingerprint(located, k);
    if (seen.contains(print)) {
      continue;
    }
    if (k < positions.size()) {
      rest.finding.locations.push_back(positions[k]);
    }
    rest.location_fingerprints.push_back(std::move(print));
  }
  if (rest.location_fingerprints.empty()) {
    return std::nullopt;
  }
  if (rest.location_fingerprints.size() == count) {
    return located;
  }
  rest.fingerprint = rest.location_fingerprints.front();
  if (!rest.finding.locations.empty()) {
    rest.finding.position = rest.finding.locations.front();
  }
  return rest;
}

// Fails unless `relative` (below the repository's top) is a directory at the merge base
// `before`, the base or the head: a directory the pull request removes is still the base's.
Result<void> check_review_dir(const PrReviewRequest& request, const std::string& relative,
                              const std::string& before, const sys::ProcessRunner& run) {
  if (relative.empty()) {
    return {};
  }
  for (const std::string* revision : {&before, &request.base, &request.head}) {
    auto found = directory_at(*revision, relative, run);
    if (!found) {
      return tl::unexpected(found.error());
    }
    if (*found) {
      return {};
    }
  }
  return fail("--dir " + shown_path(request.dir) + " names no directory at " +
              text::utf8_lossy(request.base) + " or " + text::utf8_lossy(request.head));
}

// The links below `dir_in_top` named like the files under review, left as they were, whose
// target the pull request changed: psql runs the new text through them, so they are reviewed as
// if changed. Absolute paths, not in `listed`. A link that does not resolve at head is left out:
// whatever it names, the pull request did not change it.
Result<std::vector<std::string>> links_to_changed_files(const PrReviewRequest& request,
                                                        const std::string& dir_in_top,
                                                        const std::string& top,
                                                        const std::vector<std::string>& listed,
                                                        const sys::ProcessRunner& run) {
  auto links = tree_links(request.head, dir_in_top, run);
  if (!links) {
    return tl::unexpected(links.error());
  }
  const std::set<std::string> already(listed.begin(), listed.end());
  std::vector<std::string> candidates;
  for (const std::string& link : *links) {
    std::string absolute = join_path(top, link);
    if (glob_matches(link, request.glob) && !already.contains(absolute)) {
      candidates.push_back(std::move(absolute));
    }
  }
  std::vector<std::string> out;
  if (candidates.empty()) {
    return out;
  }
  auto changed =
      changed_files_between(top, "*", request.base, request.head, DiffFrom::merge_base, run);
  if (!changed) {
    return tl::unexpected(changed.error());
  }
  const std::set<std::string> changed_set(changed->begin(), changed->end());
  for (const std::string& absolute : candidates) {
    auto target =
        resolve_tree_link(request.head, strip_path_prefix(absolute, top).value_or(absolute), run);
    if (target && changed_set.contains(join_path(top, *target))) {
      out.push_back(absolute);
    }
  }
  return out;
}

// psql runs an included file as part of the file that includes it: a pull request that changes
// the included file changes what the including one runs, so the SQL files that include a changed
// file (at head) join `files`, in order.
Result<void> files_changed_through_includes(const PrReviewRequest& request, const std::string& dir,
                                            std::vector<std::string>& files,
                                            const sys::ProcessRunner& run) {
  auto top = repository_top("pr-review mode", run);
  if (!top) {
    return tl::unexpected(top.error());
  }
  auto every =
      changed_files_between(*top, "*", request.base, request.head, DiffFrom::merge_base, run);
  if (!every) {
    return tl::unexpected(every.error());
  }
  std::vector<std::string> changed;
  for (const std::string& path : *every) {
    changed.push_back(strip_path_prefix(path, *top).value_or(path));
  }
  std::vector<std::string> reviewed;
  for (const std::string& path : files) {
    reviewed.push_back(strip_path_prefix(path, *top).value_or(path));
  }
  auto including = files_including(changed, reviewed, dir, request.glob, request.head, *top, run);
  if (!including) {
    return tl::unexpected(including.error());
  }
  for (const std::string& path : *including) {
    files.push_back(join_path(*top, path));
  }
  std::sort(files.begin(), files.end(), path_component_less);
  return {};
}

}  // namespace

std::string risk_trend_label(Severity base, Severity head) {
  int before = report::severity_rank(base);
  int after = report::severity_rank(head);
  if (after > before) {
    return "regressed";
  }
  if (after < before) {
    return "improved";
  }
  return "unchanged";
}

std::string format_scan_delta(std::optional<std::uint64_t> base,
                              std::optional<std::uint64_t> head) {
  if (!base || !head) {
    return "unknown";
  }
  if (*head > *base) {
    return "+" + fixed(static_cast<double>(*head - *base) / kBytesPerTb, 2) + " TB";
  }
  if (*base > *head) {
    return "-" + fixed(static_cast<double>(*base - *head) / kBytesPerTb, 2) + " TB";
  }
  return "0.00 TB";
}

namespace {

std::optional<double> growth_ratio(std::optional<std::uint64_t> base,
                                   std::optional<std::uint64_t> head) {
  if (!base || !head || *base == 0 || *head <= *base) {
    return std::nullopt;
  }
  return static_cast<double>(*head) / static_cast<double>(*base);
}

}  // namespace

std::optional<level::Level> cost_regression_level(std::optional<std::uint64_t> base,
                                                  std::optional<std::uint64_t> head) {
  auto ratio = growth_ratio(base, head);
  if (!ratio) {
    return std::nullopt;
  }
  if (*ratio >= 10.0) {
    return level::Level::high;
  }
  if (*ratio >= 3.0) {
    return level::Level::medium;
  }
  return level::Level::low;
}

std::optional<std::string> scan_increase_factor(std::optional<std::uint64_t> base,
                                                std::optional<std::uint64_t> head) {
  auto ratio = growth_ratio(base, head);
  if (!ratio) {
    return std::nullopt;
  }
  return fixed(*ratio, 1) + "x";
}

namespace {

std::optional<std::string> first_filter(const sql::Query& query) {
  insights::LineageReport report = insights::extract_lineage_report(query);
  if (report.filters.empty()) {
    return std::nullopt;
  }
  return std::move(report.filters.front());
}

// As the public explain_cost_regression, for queries read once: the head's statements are the
// ones its scan estimate reads too.
CostExplanation explain_cost_regression(const sql::Query* base, const sql::Query& head,
                                        const std::vector<Finding>& base_findings,
                                        const std::vector<Finding>& head_findings) {
  if (base != nullptr) {
    auto base_filter = first_filter(*base);
    if (base_filter && !first_filter(head)) {
      return {"Filter removed: " + *base_filter,
              "Restore a selective WHERE or partition predicate."};
    }
  }
  if (gained(base_findings, head_findings, analyzer::RuleId::athena_missing_partition_filter)) {
    std::vector<std::string> tables = insights::extract_tables(head);
    std::string table = tables.empty() ? "query" : tables.front();
    return {"Partition filter removed or missing on " + table,
            "Restore a partition predicate on the scanned table."};
  }
  if (gained(base_findings, head_findings, analyzer::RuleId::full_table_scan_likely)) {
    return {"Query is now likely to scan the full table.",
            "Reintroduce narrowing filters before scanning the base table."};
  }
  return {};
}

}  // namespace

FileComparison compare_revisions(const std::vector<report::LocatedFinding>& base,
                                 const std::vector<report::LocatedFinding>& head,
                                 const std::set<std::string>& base_fingerprints) {
  FileComparison out;
  const std::vector<Finding> base_findings = findings_of(base);
  const std::vector<Finding> head_findings = findings_of(head);
  std::set<std::string> base_ids = rule_ids(base_findings);
  std::set<std::string> head_ids = rule_ids(head_findings);
  std::set_difference(head_ids.begin(), head_ids.end(), base_ids.begin(), base_ids.end(),
                      std::back_inserter(out.new_issues));
  std::set_difference(base_ids.begin(), base_ids.end(), head_ids.begin(), head_ids.end(),
                      std::back_inserter(out.resolved_issues));
  std::set_intersection(base_ids.begin(), base_ids.end(), head_ids.begin(), head_ids.end(),
                        std::back_inserter(out.persistent_risk_factors));
  out.base_risk = worst_finding_severity(base_findings);
  out.head_risk = worst_finding_severity(head_findings);
  out.new_high_risk = out.base_risk != Severity::high && out.head_risk == Severity::high;
  for (const report::LocatedFinding& located : head) {
    // A file that was HIGH already can take more HIGH statements: each statement the pull
    // request brings is judged on its own, not hidden behind the file's old risk.
    std::optional<report::LocatedFinding> fresh = unseen_locations(located, base_fingerprints);
    if (fresh && located.finding.severity == Severity::high) {
      out.new_high_risk = true;
    }
    if (std::binary_search(out.new_issues.begin(), out.new_issues.end(), located.finding.rule_id)) {
      out.new_locations.push_back(located);
    } else if (fresh) {
      out.new_locations.push_back(std::move(*fresh));
    }
  }
  return out;
}

std::optional<std::string> first_filter(std::string_view sql, analyzer::Analysis analysis,
                                        analyzer::Dialect dialect) {
  return first_filter(sql::Query(sql, analysis, analyzer::statement_reading(dialect)));
}

CostExplanation explain_cost_regression(std::optional<std::string_view> base_sql,
                                        std::string_view head_sql,
                                        const std::vector<Finding>& base_findings,
                                        const std::vector<Finding>& head_findings,
                                        analyzer::Analysis analysis, analyzer::Dialect dialect) {
  const sql::Reading reading = analyzer::statement_reading(dialect);
  std::optional<sql::Query> base;
  if (base_sql) {
    base.emplace(*base_sql, analysis, reading);
  }
  return explain_cost_regression(base ? &*base : nullptr, sql::Query(head_sql, analysis, reading),
                                 base_findings, head_findings);
}

Result<PrReviewReport> review_pull_request(const PrReviewRequest& request,
                                           const sys::ProcessRunner& run) {
  // The directory is where the user points from the working directory: "sub/.." is the
  // working directory itself, ".." its parent, whatever git prints its paths relative to.
  auto cwd = current_dir();
  if (!cwd) {
    return tl::unexpected(cwd.error());
  }
  const std::string dir = lexically_absolute(request.dir, *cwd);
  // A pull request is compared from where its branch left the base branch, so what the base
  // branch gained since does not show up as the pull request's own change.
  auto files = changed_files_between(dir, request.glob, request.base, request.head,
                                     DiffFrom::merge_base, run);
  if (!files) {
    return tl::unexpected(files.error());
  }
  if (request.options.dialect == analyzer::Dialect::postgres) {
    if (auto including = files_changed_through_includes(request, dir, *files, run); !including) {
      return tl::unexpected(including.error());
    }
  }
  PrReviewReport report;
  std::vector<Severity> head_risks;  // of each file in report.files, for the order
  report.base = request.base;
  report.head = request.head;
  PrReviewSummary& summary = report.summary;
  summary.changed_sql_files = files->size();
  // git reads "REV:path" from the repository's top, so paths are made relative to it.
  auto top = repository_top("pr-review mode", run);
  if (!top) {
    return tl::unexpected(top.error());
  }
  auto before = merge_base(request.base, request.head, run);
  if (!before) {
    return tl::unexpected(before.error());
  }
  // A directory above the repository would take in every changed file of it; one beside it,
  // none. Either way it is not what the user meant to gate.
  auto dir_in_top = strip_path_prefix(dir, *top);
  if (!dir_in_top) {
    return fail("--dir " + shown_path(request.dir) + " lies outside the repository " +
                shown_path(*top));
  }
  auto linked = links_to_changed_files(request, *dir_in_top, *top, *files, run);
  if (!linked) {
    return tl::unexpected(linked.error());
  }
  if (!linked->empty()) {
    files->insert(files->end(), linked->begin(), linked->end());
    std::stable_sort(files->begin(), files->end(), [](const std::string& a, const std::string& b) {
      return path_component_less(a, b);
    });
    summary.changed_sql_files = files->size();
  }
  if (files->empty()) {
    // An empty list passes the gate, so it must mean that nothing changed there, not that the
    // directory was mistyped.
    auto checked = check_review_dir(request, *dir_in_top, *before, run);
    if (!checked) {
      return tl::unexpected(checked.error());
    }
    report.notices += "No changed SQL files under " + shown_path(request.dir) + "\n";
    return report;
  }

  // A file committed as a symbolic link is what psql reads through it: the link's target, so
  // the modes of the listed files are asked for once per revision.
  std::vector<std::string> relatives;
  relatives.reserve(files->size());
  for (const std::string& path : *files) {
    relatives.push_back(strip_path_prefix(path, *top).value_or(path));
  }
  auto base_modes = tree_modes(*before, relatives, run);
  if (!base_modes) {
    return tl::unexpected(base_modes.error());
  }
  auto head_modes = tree_modes(request.head, relatives, run);
  if (!head_modes) {
    return tl::unexpected(head_modes.error());
  }
  auto is_link = [](const std::map<std::string, std::string>& modes, const std::string& path) {
    auto found = modes.find(path);
    return found != modes.end() && found->second == "120000";
  };

  // The statistics file is read and parsed once for the whole review, not twice per file.
  cost::StatsFileCache stats_cache;
  // Files that psql scripts include, read at the revision of the script.
  const RevisionIncludes base_includes(*before, *top, run);
  const RevisionIncludes head_includes(request.head, *top, run);
  for (std::size_t index = 0; index < files->size(); ++index) {
    const std::string& path = (*files)[index];
    const std::string& relative = relatives[index];
    Result<std::optional<std::string>> base_text = std::optional<std::string>{};
    if (!is_link(*base_modes, relative)) {
      base_text = git_show_file(path, *before, *top, run);
    } else if (auto target = resolve_tree_link(*before, relative, run)) {
      base_text = git_show_file(join_path(*top, *target), *before, *top, run);
    }
    // A link the base could not follow counts as absent there: the head is what merges.
    if (!base_text) {
      return tl::unexpected(base_text.error());
    }
    Result<std::optional<std::string>> head_text = std::optional<std::string>{};
    if (!is_link(*head_modes, relative)) {
      head_text = git_show_file(path, request.head, *top, run);
    } else {
      // One that leaves the repository, dangles or loops cannot be reviewed, and psql would run
      // whatever it finds there: the review ends with the link named.
      auto target = resolve_tree_link(request.head, relative, run);
      if (!target) {
        return tl::unexpected(target.error());
      }
      head_text = git_show_file(join_path(*top, *target), request.head, *top, run);
      report.notices += shown_path(relative) + " is a symbolic link to " + shown_path(*target) +
                        ": reviewed as that file\n";
    }
    if (!head_text) {
      return tl::unexpected(head_text.error());
    }
    if (!*head_text) {
      continue;  // gone at head
    }
    const std::optional<std::string>& base_sql = *base_text;
    const std::string& head_sql = **head_text;

    const std::string location = strip_path_prefix(path, *top).value_or(path);
    if (request.options.dialect == analyzer::Dialect::postgres) {
      if (auto checked = refuse_nul_byte(shown_path(location), head_sql); !checked) {
        return tl::unexpected(checked.error());
      }
    }
    Reviewed base_side;
    if (base_sql) {
      base_side = reviewed_findings(*base_sql, location, request, base_includes);
    }
    Reviewed head_side = reviewed_findings(head_sql, location, request, head_includes);
    report.reviewed_paths.push_back(location);
    report.marker_warnings += analyzer::marker_warning_text(
        shown_path(location), head_sql, request.options.analysis, request.options.dialect);
    report.marker_warnings +=
        analyzer::body_warning_text(shown_path(location), head_sql, request.options.dialect);

    std::set<std::string> base_prints;
    for (const report::LocatedFinding& located : base_side.placed) {
      const std::size_t count = std::max<std::size_t>(located.location_fingerprints.size(), 1);
      for (std::size_t k = 0; k < count; ++k) {
        base_prints.insert(report::location_fingerprint(located, k));
      }
    }
    FileComparison compared = compare_revisions(base_side.counted, head_side.counted, base_prints);
    const std::vector<Finding>& base_findings = base_side.findings;
    const std::vector<Finding>& head_findings = head_side.findings;

    PrFileReview review;
    review.path = path;
    review.location = location;
    review.new_issues = std::move(compared.new_issues);
    review.resolved_issues = std::move(compared.resolved_issues);
    review.persistent_risk_factors = std::move(compared.persistent_risk_factors);
    for (const Finding& finding : head_findings) {
      if (std::binary_search(review.new_issues.begin(), review.new_issues.end(), finding.rule_id)) {
        review.new_findings.push_back(finding);
      }
    }
    // The new findings keep the fingerprints they were placed with, which are the ones a
    // baseline file records.
    if (request.keep_findings) {
      std::move(compared.new_locations.begin(), compared.new_locations.end(),
                std::back_inserter(report.new_findings));
      std::move(head_side.placed.begin(), head_side.placed.end(),
                std::back_inserter(report.head_findings));
    }

    const Severity base_risk = compared.base_risk;
    const Severity head_risk = compared.head_risk;
    if (compared.new_high_risk) {
      ++summary.new_high_risk_queries;
    }
    if (gained(base_findings, head_findings, analyzer::RuleId::athena_missing_partition_filter)) {
      ++summary.partition_filter_regressions;
    }
    if (gained(base_findings, head_findings, analyzer::RuleId::athena_order_by_without_limit)) {
      ++summary.order_by_without_limit_regressions;
    }
    if (gained(base_findings, head_findings, analyzer::RuleId::possible_cartesian_join)) {
      ++summary.possible_join_amplification_regressions;
    }

    // Each revision of the file is read once: its statements serve the scan estimate, the
    // filters and the tables alike (the rules stream the text on their own).
    const sql::Reading reading = analyzer::statement_reading(request.options.dialect);
    std::optional<sql::Query> base_query;
    if (base_sql) {
      base_query.emplace(*base_sql, request.options.analysis, reading);
    }
    const sql::Query head_query(head_sql, request.options.analysis, reading);
    auto estimate_of = [&](const sql::Query& query) {
      return cost::estimate_scan_bytes(request.scan, &query, stats_cache);
    };
    std::optional<std::uint64_t> base_bytes;
    if (base_sql) {
      auto estimate = estimate_of(*base_query);
      if (!estimate) {
        return tl::unexpected(estimate.error());
      }
      base_bytes = *estimate;
    }
    auto head_estimate = estimate_of(head_query);
    if (!head_estimate) {
      return tl::unexpected(head_estimate.error());
    }
    std::optional<std::uint64_t> head_bytes = *head_estimate;
    if (base_bytes && head_bytes && *head_bytes > *base_bytes) {
      ++summary.scan_cost_increase_files;
    }

    review.previous_risk = base_risk;
    review.current_risk = head_risk;
    head_risks.push_back(head_risk);
    review.risk_trend = risk_trend_label(base_risk, head_risk);
    review.estimated_scan_from = format_scan(base_bytes, request.scan_format);
    review.estimated_scan_to = format_scan(head_bytes, request.scan_format);
    review.scan_delta = format_scan_delta(base_bytes, head_bytes);
    review.cost_regression = cost_regression_level(base_bytes, head_bytes);
    review.scan_increase_factor = scan_increase_factor(base_bytes, head_bytes);
    CostExplanation why = explain_cost_regression(base_query ? &*base_query : nullptr, head_query,
                                                  base_findings, head_findings);
    review.cost_regression_reason = std::move(why.reason);
    review.cost_recommendation = std::move(why.recommendation);
    report.files.push_back(std::move(review));
  }

  // Riskiest first, then by new issues; the levels sort, not their labels.
  std::vector<std::size_t> order(report.files.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int rank_a = level::rank(head_risks[a]);
    const int rank_b = level::rank(head_risks[b]);
    if (rank_a != rank_b) {
      return rank_a > rank_b;
    }
    return report.files[a].new_issues.size() > report.files[b].new_issues.size();
  });
  std::vector<PrFileReview> sorted;
  sorted.reserve(order.size());
  for (const std::size_t i : order) {
    sorted.push_back(std::move(report.files[i]));
  }
  report.files = std::move(sorted);
  if (summary.new_high_risk_queries > 0 || summary.partition_filter_regressions > 0 ||
      summary.order_by_without_limit_regressions > 0 ||
      summary.possible_join_amplification_regressions > 0) {
    summary.status = report::Verdict::fail;
  }
  return report;
}

nlohmann::ordered_json gate_policy_json(const config::GatePolicy& policy) {
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  for (const config::PolicyChange& change : policy.changes) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["file"] = text::utf8_lossy(change.file);
    entry["change"] = text::utf8_lossy(change.change);
    entry["direction"] = config::direction_name(change.direction);
    entry["applied"] = change.applied;
    entry["message"] = text::utf8_lossy(config::describe_change(change));
    changes.push_back(std::move(entry));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["base"] = text::utf8_lossy(policy.base);
  out["from"] = policy.from_checkout ? "checkout" : "base";
  out["changes"] = std::move(changes);
  return out;
}

nlohmann::ordered_json pr_review_json(const PrReviewReport& report) {
  const PrReviewSummary& summary = report.summary;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const PrFileReview& file : report.files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = text::utf8_lossy(file.path);
    if (auto escaped = escaped_path_for_json(file.path)) {
      entry["path_escaped"] = *escaped;
    }
    entry["previous_risk"] = report::severity_label(file.previous_risk);
    entry["current_risk"] = report::severity_label(file.current_risk);
    entry["risk_trend"] = file.risk_trend;
    entry["new_issues"] = file.new_issues;
    entry["resolved_issues"] = file.resolved_issues;
    entry["persistent_risk_factors"] = file.persistent_risk_factors;
    entry["estimated_scan_from"] = file.estimated_scan_from;
    entry["estimated_scan_to"] = file.estimated_scan_to;
    entry["scan_delta"] = file.scan_delta;
    entry["cost_regression"] = file.cost_regression
                                   ? nlohmann::ordered_json(level::label(*file.cost_regression))
                                   : nlohmann::ordered_json(nullptr);
    entry["cost_regression_reason"] = optional_text(file.cost_regression_reason);
    entry["cost_recommendation"] = optional_text(file.cost_recommendation);
    entry["scan_increase_factor"] = optional_text(file.scan_increase_factor);
    // After the keys readers already know: the findings behind `new_issues`, with their places.
    entry["new_findings"] = nlohmann::ordered_json::array();
    for (const Finding& finding : file.new_findings) {
      entry["new_findings"].push_back(report::finding_to_json(finding));
    }
    files.push_back(std::move(entry));
  }
  nlohmann::ordered_json summary_json = nlohmann::ordered_json::object();
  summary_json["status"] = report::verdict_label(summary.status);
  summary_json["changed_sql_files"] = summary.changed_sql_files;
  summary_json["new_high_risk_queries"] = summary.new_high_risk_queries;
  summary_json["partition_filter_regressions"] = summary.partition_filter_regressions;
  summary_json["order_by_without_limit_regressions"] = summary.order_by_without_limit_regressions;
  summary_json["possible_join_amplification_regressions"] =
      summary.possible_join_amplification_regressions;
  summary_json["scan_cost_increase_files"] = summary.scan_cost_increase_files;

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["base"] = report.base;
  out["head"] = report.head;
  out["summary"] = std::move(summary_json);
  out["files"] = std::move(files);
  if (!report.gate_policy.empty()) {
    out["gate_policy"] = gate_policy_json(report.gate_policy);
  }
  return out;
}

std::string render_cost_diff_text(const PrReviewReport& report) {
  std::string out = "SQL Cost Regression\n\n";
  out += std::to_string(report.summary.changed_sql_files) + " changed SQL files\n";
  bool listed = false;
  for (const PrFileReview& file : report.files) {
    if (!file.cost_regression && !file.scan_increase_factor) {
      continue;
    }
    listed = true;
    out += "\nFile: " + shown_path(file.path) + "\n\n";
    out += "Estimated scan change:\n";
    out += "Before: " + file.estimated_scan_from + "\n";
    out += "After: " + file.estimated_scan_to + "\n";
    if (file.scan_increase_factor) {
      out += "Increase: " + *file.scan_increase_factor + "\n";
    }
    if (file.cost_regression) {
      out += "\nCost regression: " + std::string(level::label(*file.cost_regression)) + "\n";
    }
    if (file.cost_regression_reason) {
      out += "\nReason:\n" + *file.cost_regression_reason + "\n";
    }
    if (file.cost_recommendation) {
      out += "\nRecommendation:\n" + *file.cost_recommendation + "\n";
    }
  }
  if (!listed) {
    out += "\nNo scan cost regressions detected.\n";
  }
  return out;
}

}  // namespace marbleton::repo
