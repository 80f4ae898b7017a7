#include "cli/cli.h"

#include "cli/parser.h"

namespace marbleton::cli {

namespace {

// Enumerations list their values in the order of the enum's declaration: the parser stores the
// position of the chosen value.
const std::vector<std::string_view> kProviderValues = {"openai", "local"};
const std::vector<std::string_view> kDialectValues = {"generic", "athena"};
const std::vector<std::string_view> kAnalysisValues = {"text", "precise"};
const std::vector<std::string_view> kRiskLevelValues = {"low", "medium", "high"};

template <typename Command>
void select_command(Args& args) {
  args.command = Command{};
}

OptionDecl file_argument(Store store) {
  return {.name = "FILE",
          .kind = ValueKind::path,
          .form = Form::positional,
          .presence = Presence::required,
          .store = std::move(store)};
}

CommandDecl build_program() {
  CommandDecl program{.name = "marbleton"};
  program.options = {
      {.name = "provider",
       .value_name = "PROVIDER",
       .kind = ValueKind::choice,
       .choices = kProviderValues,
       .default_value = "openai",
       .store = store_into(&Args::provider)},
      {.name = "sql", .value_name = "SQL", .store = store_into(&Args::sql)},
      {.name = "file",
       .value_name = "FILE",
       .kind = ValueKind::path,
       .store = store_into(&Args::file)},
      {.name = "dir",
       .value_name = "DIR",
       .kind = ValueKind::path,
       .store = store_into(&Args::dir)},
      {.name = "glob",
       .value_name = "GLOB",
       .default_value = "*.sql",
       .store = store_into(&Args::glob)},
      {.name = "dialect",
       .value_name = "DIALECT",
       .kind = ValueKind::choice,
       .choices = kDialectValues,
       .scope = Scope::global,
       .store = store_into(&Args::dialect)},
      {.name = "analysis",
       .value_name = "ANALYSIS",
       .kind = ValueKind::choice,
       .choices = kAnalysisValues,
       .scope = Scope::global,
       .help = "How SQL is read: text heuristics (default) or precise (a SQL lexer)",
       .store = store_into(&Args::analysis)},
      {.name = "config",
       .value_name = "CONFIG",
       .kind = ValueKind::path,
       .store = store_into(&Args::config)},
      {.name = "static-only", .kind = ValueKind::flag, .store = store_into(&Args::static_only)},
      {.name = "fail-on",
       .value_name = "FAIL_ON",
       .kind = ValueKind::choice,
       .choices = kRiskLevelValues,
       .store = store_into(&Args::fail_on)},
      {.name = "json",
       .kind = ValueKind::flag,
       .scope = Scope::global,
       .store = store_into(&Args::json)},
      {.name = "scan-bytes",
       .value_name = "SCAN_BYTES",
       .kind = ValueKind::unsigned64,
       .scope = Scope::global,
       .conflicts = {"scan-tb"},
       .store = store_into(&Args::scan_bytes)},
      {.name = "scan-tb",
       .value_name = "SCAN_TB",
       .kind = ValueKind::float64,
       .scope = Scope::global,
       .store = store_into(&Args::scan_tb)},
      {.name = "athena-query-execution-id",
       .value_name = "ATHENA_QUERY_EXECUTION_ID",
       .scope = Scope::global,
       .help = "Use a past Athena QueryExecutionId to pull DataScannedInBytes (post-run "
               "calibration; requires AWS creds/CLI)",
       .store = store_into(&Args::athena_query_execution_id)},
      {.name = "athena-region",
       .value_name = "ATHENA_REGION",
       .scope = Scope::global,
       .help = "AWS region for Athena lookup (optional)",
       .store = store_into(&Args::athena_region)},
      {.name = "stats-file",
       .value_name = "STATS_FILE",
       .kind = ValueKind::path,
       .scope = Scope::global,
       .store = store_into(&Args::stats_file)},
  };

  program.subcommands = {
      {.name = "lineage",
       .select = select_command<Lineage>,
       .options = {file_argument(store_into(&Lineage::file)),
                   {.name = "column",
                    .value_name = "COLUMN",
                    .store = store_into(&Lineage::column)}}},
      {.name = "risk",
       .select = select_command<Risk>,
       .options = {file_argument(store_into(&Risk::file)),
                   {.name = "summary-only",
                    .kind = ValueKind::flag,
                    .store = store_into(&Risk::summary_only)}}},
      {.name = "guard",
       .select = select_command<Guard>,
       .options = {file_argument(store_into(&Guard::file)),
                   {.name = "max-risk",
                    .value_name = "MAX_RISK",
                    .kind = ValueKind::choice,
                    .choices = kRiskLevelValues,
                    .default_value = "high",
                    .store = store_into(&Guard::max_risk)},
                   {.name = "deny-rule",
                    .value_name = "DENY_RULE",
                    .arity = Arity::repeated,
                    .store = store_into(&Guard::deny_rule)}}},
      {.name = "simulate",
       .select = select_command<Simulate>,
       .options = {file_argument(store_into(&Simulate::file)),
                   {.name = "limit",
                    .value_name = "LIMIT",
                    .kind = ValueKind::word,
                    .default_value = "100",
                    .store = store_into(&Simulate::limit)}}},
      {.name = "tables",
       .select = select_command<Tables>,
       .options = {file_argument(store_into(&Tables::file))}},
      {.name = "explain",
       .select = select_command<Explain>,
       .options = {file_argument(store_into(&Explain::file))}},
      {.name = "pg-explain",
       .select = select_command<PgExplain>,
       .options = {{.name = "file",
                    .value_name = "FILE",
                    .kind = ValueKind::path,
                    .presence = Presence::required,
                    .store = store_into(&PgExplain::file)}}},
      {.name = "pg-explain-run",
       .select = select_command<PgExplainRun>,
       .options = {{.name = "file",
                    .value_name = "FILE",
                    .kind = ValueKind::path,
                    .store = store_into(&PgExplainRun::file)},
                   {.name = "sql", .value_name = "SQL", .store = store_into(&PgExplainRun::sql)}}},
      {.name = "analyze",
       .select = select_command<Analyze>,
       .options = {{.name = "DIR",
                    .kind = ValueKind::path,
                    .form = Form::positional,
                    .presence = Presence::required,
                    .store = store_into(&Analyze::dir)},
                   {.name = "glob",
                    .value_name = "GLOB",
                    .default_value = "*.sql",
                    .store = store_into(&Analyze::glob)},
                   {.name = "changed-only",
                    .kind = ValueKind::flag,
                    .store = store_into(&Analyze::changed_only)},
                   {.name = "changed-base",
                    .value_name = "CHANGED_BASE",
                    .store = store_into(&Analyze::changed_base)},
                   {.name = "top",
                    .value_name = "TOP",
                    .kind = ValueKind::word,
                    .default_value = "5",
                    .store = store_into(&Analyze::top)},
                   {.name = "verbose",
                    .kind = ValueKind::flag,
                    .store = store_into(&Analyze::verbose)}}},
      {.name = "pr-review",
       .select = select_command<PrReview>,
       .options = {{.name = "base",
                    .value_name = "BASE",
                    .presence = Presence::required,
                    .store = store_into(&PrReview::base)},
                   {.name = "head",
                    .value_name = "HEAD",
                    .default_value = "HEAD",
                    .store = store_into(&PrReview::head)},
                   {.name = "dir",
                    .value_name = "DIR",
                    .kind = ValueKind::path,
                    .default_value = ".",
                    .store = store_into(&PrReview::dir)},
                   {.name = "glob",
                    .value_name = "GLOB",
                    .default_value = "*.sql",
                    .store = store_into(&PrReview::glob)},
                   {.name = "ci", .kind = ValueKind::flag, .store = store_into(&PrReview::ci)},
                   {.name = "markdown",
                    .kind = ValueKind::flag,
                    .conflicts = {"ci"},
                    .store = store_into(&PrReview::markdown)},
                   {.name = "cost-diff",
                    .kind = ValueKind::flag,
                    .conflicts = {"ci", "markdown"},
                    .store = store_into(&PrReview::cost_diff)}}},
  };
  return program;
}

const CommandDecl& command_line() {
  static const CommandDecl program = build_program();
  return program;
}

}  // namespace

int risk_level_rank(RiskLevel level) {
  switch (level) {
    case RiskLevel::low:
      return 1;
    case RiskLevel::medium:
      return 2;
    case RiskLevel::high:
      return 3;
  }
  return 0;
}

const char* risk_level_label(RiskLevel level) {
  switch (level) {
    case RiskLevel::low:
      return "LOW";
    case RiskLevel::medium:
      return "MEDIUM";
    case RiskLevel::high:
      return "HIGH";
  }
  return "LOW";
}

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv) {
  return parse_command_line(command_line(), argv);
}

}  // namespace marbleton::cli
