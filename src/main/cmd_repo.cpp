#include <string>
#include <vector>

#include "main/ci_output.h"
#include "main/commands.h"
#include "repo/analyze.h"
#include "repo/git.h"
#include "repo/paths.h"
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
  request.options = context.settings.analyze_options();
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
  auto report = repo::analyze_files(*files, request, context.config);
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

Result<int> run_pr_review(const cli::PrReview& command, const CommandContext& context,
                          std::ostream& out, std::ostream& err) {
  auto baseline = load_baseline(context.args);
  if (!baseline) {
    return tl::unexpected(baseline.error());
  }
  repo::PrReviewRequest request;
  request.base = command.base;
  request.head = command.head;
  request.dir = command.dir;
  request.glob = command.glob;
  request.scan = {context.args.scan_tb, context.args.scan_bytes, context.args.stats_file,
                  context.settings.analysis};
  request.scan_format = command.cost_diff ? repo::ScanFormat::human : repo::ScanFormat::tb;
  request.options = context.settings.analyze_options();
  request.baseline = *baseline ? &**baseline : nullptr;
  request.keep_findings = wants_ci(context.args);
  auto report = repo::review_pull_request(request, context.config, context.run_process);
  if (!report) {
    return tl::unexpected(report.error());
  }
  err << report->notices << report->marker_warnings;
  CiFindings found;
  found.current = std::move(report->head_findings);
  found.shown = std::move(report->new_findings);
  found.paths = std::move(report->reviewed_paths);
  // The gate: the whole report is out before the failing status.
  return finish_ci_run(
      context.args, context.settings.dialect, *baseline, found, out, err,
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
      report->summary.status == "FAIL" ? 1 : 0);
}

}  // namespace marbleton
