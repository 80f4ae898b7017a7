#include "analyzer/guard.h"
#include "analyzer/risk.h"
#include "analyzer/suppress.h"
#include "cost/athena.h"
#include "cost/estimate.h"
#include "main/commands.h"
#include "report/records.h"
#include "text/utf8.h"

namespace marbleton {

namespace {

// The scan figures of the command line.
cost::ScanOptions scan_options(const CommandContext& context) {
  return cost::ScanOptions{.scan_tb = context.args.scan_tb,
                           .scan_bytes = context.args.scan_bytes,
                           .stats_file = context.args.stats_file};
}

cost::AthenaOptions athena_options(const cli::Args& args) {
  return cost::AthenaOptions{args.athena_query_execution_id, args.athena_region};
}

}  // namespace

Result<int> run_risk(const cli::Risk& command, const CommandContext& context, std::ostream& out,
                     std::ostream&) {
  auto sql = read_named_input(command.file);
  if (!sql) {
    return tl::unexpected(sql.error());
  }
  const analyzer::Context analysis = context.settings.analysis_context();
  const report::SqlExplanation explanation = analyzer::analyze_query(*sql, analysis);
  auto estimated_scan = cost::estimated_scan_text(
      scan_options(context), athena_options(context.args), analysis, *sql, context.run_process);
  if (!estimated_scan) {
    return tl::unexpected(estimated_scan.error());
  }
  const analyzer::RiskReport report = analyzer::build_risk_report(
      text::utf8_lossy(command.file), explanation, std::move(*estimated_scan));
  if (context.args.json) {
    out << report::pretty_json(analyzer::risk_report_to_json(report));
  } else if (command.summary_only) {
    out << analyzer::render_risk_summary(report);
  } else {
    out << analyzer::render_risk_text(report);
  }
  return 0;
}

Result<int> run_guard(const cli::Guard& command, const CommandContext& context, std::ostream& out,
                      std::ostream&) {
  auto sql = read_named_input(command.file);
  if (!sql) {
    return tl::unexpected(sql.error());
  }
  const report::SqlExplanation explanation =
      analyzer::analyze_query(*sql, context.settings.analysis_context());
  const auto& findings = explanation.findings;
  const std::vector<std::string> reasons =
      analyzer::evaluate_guard(findings, command.max_risk, command.deny_rule);
  const analyzer::GuardReport report =
      analyzer::build_guard_report(findings, command.max_risk, reasons);
  if (context.args.json) {
    out << report::pretty_json(
        analyzer::guard_output_json(text::utf8_lossy(command.file), findings, report, reasons));
  } else {
    out << analyzer::render_guard_text(report);
  }
  return report.status == report::Verdict::fail ? 2 : 0;
}

}  // namespace marbleton
