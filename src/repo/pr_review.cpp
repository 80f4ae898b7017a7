#include "repo/pr_review.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

#include "analyzer/locate.h"
#include "analyzer/suppress.h"
#include "insights/lineage.h"
#include "insights/precise_lineage.h"
#include "insights/precise_tables.h"
#include "insights/tables.h"
#include "repo/analyze.h"
#include "repo/git.h"
#include "repo/paths.h"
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
  return std::any_of(findings.begin(), findings.end(), [&](const Finding& finding) {
    return analyzer::rule_id_of(finding.rule_id) == rule;
  });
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

// The per-query pipeline, then the baseline (recorded under `location`). With `placed`, the
// findings before the baseline are appended to it.
report::SqlExplanation reviewed_findings(std::string_view sql, const std::string& location,
                                         const PrReviewRequest& request,
                                         const config::TessalineConfig& config,
                                         std::vector<report::LocatedFinding>* placed = nullptr) {
  report::SqlExplanation explanation = analyzer::analyze_query(sql, request.options, config);
  if (request.baseline == nullptr && placed == nullptr) {
    return explanation;
  }
  std::vector<report::LocatedFinding> located =
      analyzer::locate_findings(location, sql, explanation.findings);
  if (request.baseline != nullptr) {
    report::drop_baseline_findings(explanation, located, *request.baseline);
  }
  if (placed != nullptr) {
    std::move(located.begin(), located.end(), std::back_inserter(*placed));
  }
  return explanation;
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

std::optional<std::string> cost_regression_level(std::optional<std::uint64_t> base,
                                                 std::optional<std::uint64_t> head) {
  auto ratio = growth_ratio(base, head);
  if (!ratio) {
    return std::nullopt;
  }
  if (*ratio >= 10.0) {
    return level::label(level::Level::high);
  }
  if (*ratio >= 3.0) {
    return level::label(level::Level::medium);
  }
  return level::label(level::Level::low);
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

std::optional<std::string> first_filter(std::string_view sql, analyzer::Analysis analysis) {
  return first_filter(sql::Query(sql, analysis));
}

CostExplanation explain_cost_regression(std::optional<std::string_view> base_sql,
                                        std::string_view head_sql,
                                        const std::vector<Finding>& base_findings,
                                        const std::vector<Finding>& head_findings,
                                        analyzer::Analysis analysis) {
  std::optional<sql::Query> base;
  if (base_sql) {
    base.emplace(*base_sql, analysis);
  }
  return explain_cost_regression(base ? &*base : nullptr, sql::Query(head_sql, analysis),
                                 base_findings, head_findings);
}

Result<PrReviewReport> review_pull_request(const PrReviewRequest& request,
                                           const config::TessalineConfig& config,
                                           const sys::ProcessRunner& run) {
  // A pull request is compared from where its branch left the base branch, so what the base
  // branch gained since does not show up as the pull request's own change.
  auto files = changed_files_between(request.dir, request.glob, request.base, request.head,
                                     DiffFrom::merge_base, run);
  if (!files) {
    return tl::unexpected(files.error());
  }
  PrReviewReport report;
  std::vector<Severity> head_risks;  // of each file in report.files, for the order
  report.base = request.base;
  report.head = request.head;
  PrReviewSummary& summary = report.summary;
  summary.changed_sql_files = files->size();
  if (files->empty()) {
    return report;
  }
  // git reads "REV:path" from the repository's top, so paths are made relative to it.
  auto top = repository_top("pr-review mode", run);
  if (!top) {
    return tl::unexpected(top.error());
  }
  auto before = merge_base(request.base, request.head, run);
  if (!before) {
    return tl::unexpected(before.error());
  }

  // The statistics file is read and parsed once for the whole review, not twice per file.
  cost::StatsFileCache stats_cache;
  for (const std::string& path : *files) {
    auto base_text = git_show_file(path, *before, *top, run);
    if (!base_text) {
      return tl::unexpected(base_text.error());
    }
    auto head_text = git_show_file(path, request.head, *top, run);
    if (!head_text) {
      return tl::unexpected(head_text.error());
    }
    if (!*head_text) {
      continue;  // gone at head
    }
    const std::optional<std::string>& base_sql = *base_text;
    const std::string& head_sql = **head_text;

    const std::string location = strip_path_prefix(path, *top).value_or(path);
    std::vector<Finding> base_findings;
    if (base_sql) {
      base_findings = reviewed_findings(*base_sql, location, request, config).findings;
    }
    std::vector<report::LocatedFinding> placed;
    report::SqlExplanation head_explanation = reviewed_findings(
        head_sql, location, request, config, request.keep_findings ? &placed : nullptr);
    std::vector<Finding> head_findings = std::move(head_explanation.findings);
    report.reviewed_paths.push_back(location);
    report.marker_warnings +=
        analyzer::marker_warning_text(shown_path(location), head_sql, request.options.analysis);

    PrFileReview review;
    review.path = path;
    review.location = location;
    std::set<std::string> base_ids = rule_ids(base_findings);
    std::set<std::string> head_ids = rule_ids(head_findings);
    std::set_difference(head_ids.begin(), head_ids.end(), base_ids.begin(), base_ids.end(),
                        std::back_inserter(review.new_issues));
    std::set_difference(base_ids.begin(), base_ids.end(), head_ids.begin(), head_ids.end(),
                        std::back_inserter(review.resolved_issues));
    std::set_intersection(base_ids.begin(), base_ids.end(), head_ids.begin(), head_ids.end(),
                          std::back_inserter(review.persistent_risk_factors));
    for (const Finding& finding : head_findings) {
      if (std::binary_search(review.new_issues.begin(), review.new_issues.end(), finding.rule_id)) {
        review.new_findings.push_back(finding);
      }
    }
    // The new findings keep the fingerprints they were placed with, which are the ones a
    // baseline file records.
    for (const report::LocatedFinding& located : placed) {
      if (!std::binary_search(review.new_issues.begin(), review.new_issues.end(),
                              located.finding.rule_id)) {
        continue;
      }
      if (request.baseline == nullptr) {
        report.new_findings.push_back(located);
      } else if (auto rest = report::baseline_remainder(*request.baseline, located)) {
        // Only the locations the baseline does not record are new.
        report.new_findings.push_back(std::move(*rest));
      }
    }
    std::move(placed.begin(), placed.end(), std::back_inserter(report.head_findings));

    Severity base_risk = worst_finding_severity(base_findings);
    Severity head_risk = worst_finding_severity(head_findings);
    if (base_risk != Severity::high && head_risk == Severity::high) {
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
    std::optional<sql::Query> base_query;
    if (base_sql) {
      base_query.emplace(*base_sql, request.options.analysis);
    }
    const sql::Query head_query(head_sql, request.options.analysis);
    // The estimate reads with the scan options' analysis; the driver sets both the same.
    auto estimate_of = [&](const std::string& text, const sql::Query& query) {
      return request.scan.analysis == query.analysis()
                 ? cost::estimate_scan_bytes(request.scan, &query, stats_cache)
                 : cost::estimate_scan_bytes(request.scan, std::string_view(text), stats_cache);
    };
    std::optional<std::uint64_t> base_bytes;
    if (base_sql) {
      auto estimate = estimate_of(*base_sql, *base_query);
      if (!estimate) {
        return tl::unexpected(estimate.error());
      }
      base_bytes = *estimate;
    }
    auto head_estimate = estimate_of(head_sql, head_query);
    if (!head_estimate) {
      return tl::unexpected(head_estimate.error());
    }
    std::optional<std::uint64_t> head_bytes = *head_estimate;
    if (base_bytes && head_bytes && *head_bytes > *base_bytes) {
      ++summary.scan_cost_increase_files;
    }

    review.previous_risk = report::severity_label(base_risk);
    review.current_risk = report::severity_label(head_risk);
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
    summary.status = "FAIL";
  }
  return report;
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
    entry["previous_risk"] = file.previous_risk;
    entry["current_risk"] = file.current_risk;
    entry["risk_trend"] = file.risk_trend;
    entry["new_issues"] = file.new_issues;
    entry["resolved_issues"] = file.resolved_issues;
    entry["persistent_risk_factors"] = file.persistent_risk_factors;
    entry["estimated_scan_from"] = file.estimated_scan_from;
    entry["estimated_scan_to"] = file.estimated_scan_to;
    entry["scan_delta"] = file.scan_delta;
    entry["cost_regression"] = optional_text(file.cost_regression);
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
  summary_json["status"] = summary.status;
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
      out += "\nCost regression: " + *file.cost_regression + "\n";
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
