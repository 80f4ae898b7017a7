#include <string>
#include <vector>

#include "analyzer/rule_table.h"
#include "cost/stats_file.h"
#include "main/ci_output.h"
#include "main/commands.h"
#include "repo/analyze.h"
#include "repo/git.h"
#include "repo/paths.h"
#include "repo/policy.h"
#include "repo/pr_review.h"
#include "repo/report.h"
#include "repo/walk.h"
#include "report/records.h"

namespace marbleton {

namespace {

Result<std::vector<std::string>> list_analyze_files(const cli::Analyze& command,
                                                    const CommandContext& context) {
  if (!command.changed_only) {
    return repo::collect_sql_files(command.dir, command.glob);
  }
  if (command.changed_base) {
    return repo::changed_files_since(command.dir, command.glob, *command.changed_base,
                                     context.run_process);
  }
  return repo::changed_files_worktree(command.dir, command.glob, context.run_process);
}

}  // namespace

Result<int> run_analyze(const cli::Analyze& command, const CommandContext& context,
                        std::ostream& out, std::ostream& err) {
  auto baseline = load_baseline(context.args);
  if (!baseline) {
    return tl::unexpected(baseline.error());
  }
  auto files = list_analyze_files(command, context);
  if (!files) {
    return tl::unexpected(files.error());
  }
  repo::AnalyzeRequest request;
  request.top = command.top;
  request.verbose = command.verbose ? repo::Verbose::yes : repo::Verbose::no;
  request.options = context.settings.analysis_context();
  request.baseline = *baseline ? &**baseline : nullptr;
  request.keep_findings = wants_ci(context.args);
  if (request.keep_findings) {
    // The walk lists paths relative to the working directory, git absolute ones; either way
    // locations are relative to the repository, as CI systems and baselines expect.
    auto cwd = repo::current_dir();
    if (!cwd) {
      return tl::unexpected(cwd.error());
    }
    request.location_cwd = *cwd;
    request.location_root = repo::location_root(*cwd, context.run_process);
  }
  auto report = repo::analyze_files(*files, request);
  if (!report) {
    return tl::unexpected(report.error());
  }
  err << report->marker_warnings;
  CiFindings found;
  found.shown = without_baseline(report->located, *baseline);
  found.current = std::move(report->located);
  found.paths = std::move(report->location_paths);
  return finish_ci_run(
      context.args, context.settings.dialect, *baseline, found, out, err,
      [&] {
        if (context.args.json) {
          out << report::pretty_json(repo::analyze_report_json(*report));
        } else {
          out << repo::render_analyze_text(report->summary, report->warnings,
                                           report->verbose_files);
        }
      },
      0);
}

namespace {

std::optional<level::Level> catalogue_severity(std::string_view rule_id) {
  const std::optional<analyzer::RuleId> id = analyzer::rule_id_of(rule_id);
  if (!id) {
    return std::nullopt;
  }
  return analyzer::rule_info(*id).severity;
}

// The policy a review runs under, from the base revision where the pull request changes it.
struct PolicyInForce {
  const config::TessalineConfig* config = nullptr;
  RunSettings settings;
  std::optional<report::Baseline> baseline;
  cost::ScanOptions scan;
  config::GatePolicy report;
  // A failure to read the base's policy; the review's own errors (an unknown revision, no
  // repository) come first, as they always did.
  std::optional<Error> error;
  std::optional<repo::BasePolicy> base;
};

void choose_policy(const cli::PrReview& command, const CommandContext& context,
                   const std::optional<report::Baseline>& baseline, PolicyInForce& policy) {
  policy.config = &context.config;
  policy.settings = context.settings;
  policy.baseline = baseline;
  policy.scan = {context.args.scan_tb, context.args.scan_bytes, context.args.stats_file};
  policy.report.base = command.base;
  if (command.trust_head_config) {
    policy.report.from_checkout = true;
    return;
  }
  repo::CheckoutPolicy checkout;
  checkout.config_option = context.args.config;
  if (context.loaded_config != nullptr) {
    checkout.config_file = context.loaded_config->path;
  }
  checkout.baseline_file = context.args.baseline;
  checkout.baseline = baseline ? &*baseline : nullptr;
  checkout.stats_file = context.args.stats_file;
  auto read =
      repo::read_base_policy(command.base, checkout, catalogue_severity, context.run_process);
  if (!read) {
    policy.error = std::move(read.error());
    return;
  }
  policy.base = std::move(*read);
  repo::BasePolicy& base = *policy.base;
  policy.report = base.report;
  if (base.baseline) {
    policy.baseline = base.baseline;
  }
  if (!base.config && !base.stats_replaced) {
    return;
  }
  if (base.config) {
    policy.config = &*base.config;
    policy.settings = settings_for(context.args, *base.config);
  }
  if (base.stats_replaced) {
    policy.scan.stats_file =
        base.stats_text ? std::optional<std::string>(base.stats_name) : std::nullopt;
    policy.scan.stats_text = base.stats_text;
  }
  policy.settings.partition_columns.clear();
  if (policy.settings.analysis == analyzer::Analysis::precise &&
      policy.settings.dialect == analyzer::Dialect::athena && policy.scan.stats_file) {
    policy.settings.partition_columns = partition_columns_of(
        policy.scan.stats_text
            ? cost::parse_stats_text(*policy.scan.stats_file, *policy.scan.stats_text)
            : cost::load_stats_file(*policy.scan.stats_file));
  }
}

}  // namespace

Result<int> run_pr_review(const cli::PrReview& command, const CommandContext& context,
                          std::ostream& out, std::ostream& err) {
  auto baseline = load_baseline(context.args);
  if (!baseline) {
    return tl::unexpected(baseline.error());
  }
  PolicyInForce policy;
  choose_policy(command, context, *baseline, policy);
  repo::PrReviewRequest request;
  request.base = command.base;
  request.head = command.head;
  request.dir = command.dir;
  request.glob = command.glob;
  request.scan = policy.scan;
  request.scan_format = command.cost_diff ? repo::ScanFormat::human : repo::ScanFormat::tb;
  request.options = policy.settings.analysis_context();
  request.baseline = policy.baseline ? &*policy.baseline : nullptr;
  request.keep_findings = wants_ci(context.args);
  auto report = repo::review_pull_request(request, context.run_process);
  if (!report) {
    return tl::unexpected(report.error());
  }
  if (policy.error) {
    return tl::unexpected(std::move(*policy.error));
  }
  report->gate_policy = policy.report;
  err << report->notices << report->marker_warnings;
  CiFindings found;
  found.current = std::move(report->head_findings);
  found.shown = std::move(report->new_findings);
  found.paths = std::move(report->reviewed_paths);
  found.policy_lines = config::gate_policy_lines(report->gate_policy);
  // The gate: the whole report is out before the failing status.
  return finish_ci_run(
      context.args, policy.settings.dialect, policy.baseline, found, out, err,
      [&] {
        if (context.args.json) {
          out << report::pretty_json(repo::pr_review_json(*report));
        } else if (command.ci) {
          out << repo::render_pr_ci_text(*report);
        } else if (command.markdown) {
          out << repo::render_pr_markdown(*report);
        } else if (command.cost_diff) {
          out << repo::render_cost_diff_text(*report);
        } else {
          out << repo::render_pr_text(*report);
        }
      },
      report->summary.status == report::Verdict::fail ? 1 : 0);
}

}  // namespace marbleton
