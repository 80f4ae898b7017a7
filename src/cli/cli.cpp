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
const std::vector<std::string_view> kFormatValues = {"sarif", "github"};

template <typename Command>
void select_command(Args& args) {
  args.command = Command{};
}

constexpr std::string_view kFileHelp = "SQL file to read; - reads standard input";
constexpr std::string_view kFailOnHelp = "Exit with status 1 when a finding reaches this severity";

OptionDecl file_argument(Store store) {
  return {.name = "FILE",
          .kind = ValueKind::path,
          .form = Form::positional,
          .presence = Presence::required,
          .help = kFileHelp,
          .store = std::move(store)};
}

CommandDecl build_program() {
  // MARBLETON_VERSION comes from the version in CMake's project().
  CommandDecl program{
      .name = "marbleton",
      .about =
          "Review SQL for risk, cost and lineage; without a command, review --sql, --file "
          "or --dir",
      .version = MARBLETON_VERSION,
      .examples = {"marbleton --static-only --sql \"select * from orders\"",
                   "marbleton --dir queries --fail-on high"}};
  program.options = {
      {.name = "provider",
       .value_name = "PROVIDER",
       .kind = ValueKind::choice,
       .choices = kProviderValues,
       .default_value = "openai",
       .help = "Model that writes the explanation (unused with --static-only or --dir)",
       .store = store_into(&Args::provider)},
      {.name = "sql",
       .value_name = "SQL",
       .help = "SQL text to review",
       .store = store_into(&Args::sql)},
      {.name = "file",
       .value_name = "FILE",
       .kind = ValueKind::path,
       .help = "SQL file to review; - reads standard input",
       .store = store_into(&Args::file)},
      {.name = "dir",
       .value_name = "DIR",
       .kind = ValueKind::path,
       .help = "Directory whose SQL files are reviewed, recursively, by the rules only",
       .store = store_into(&Args::dir)},
      {.name = "glob",
       .value_name = "GLOB",
       .default_value = "*.sql",
       .help = "File name pattern for --dir (the configuration's glob wins)",
       .store = store_into(&Args::glob)},
      {.name = "dialect",
       .value_name = "DIALECT",
       .kind = ValueKind::choice,
       .choices = kDialectValues,
       .scope = Scope::global,
       .help = "SQL dialect; athena adds the Athena rules (default: the configuration's)",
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
       .help = "Configuration file to use instead of ./marbleton.toml",
       .store = store_into(&Args::config)},
      {.name = "static-only",
       .kind = ValueKind::flag,
       .help = "Review with the rules only; call no model",
       .store = store_into(&Args::static_only)},
      {.name = "fail-on",
       .value_name = "FAIL_ON",
       .kind = ValueKind::choice,
       .choices = kRiskLevelValues,
       .help = kFailOnHelp,
       .store = store_into(&Args::fail_on)},
      {.name = "json",
       .kind = ValueKind::flag,
       .scope = Scope::global,
       .help = "Print JSON instead of text",
       .store = store_into(&Args::json)},
      {.name = "scan-bytes",
       .value_name = "SCAN_BYTES",
       .kind = ValueKind::unsigned64,
       .scope = Scope::global,
       .conflicts = {"scan-tb"},
       .help = "Bytes the query scans, for the scan estimate",
       .store = store_into(&Args::scan_bytes)},
      {.name = "scan-tb",
       .value_name = "SCAN_TB",
       .kind = ValueKind::float64,
       .scope = Scope::global,
       .help = "Terabytes the query scans, for the scan estimate",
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
       .help = "JSON file of table sizes and partitions, for the scan estimate",
       .store = store_into(&Args::stats_file)},
      {.name = "format",
       .value_name = "FORMAT",
       .kind = ValueKind::choice,
       .choices = kFormatValues,
       .scope = Scope::global,
       .conflicts = {"json", "ci", "markdown", "cost-diff"},
       .help = "Print findings for CI: SARIF 2.1.0, or GitHub workflow annotations",
       .store = store_into(&Args::format)},
      {.name = "baseline",
       .value_name = "FILE",
       .kind = ValueKind::path,
       .scope = Scope::global,
       .help = "Leave out the findings recorded in this baseline file (from --write-baseline)",
       .store = store_into(&Args::baseline)},
      {.name = "write-baseline",
       .value_name = "FILE",
       .kind = ValueKind::path,
       .scope = Scope::global,
       .help = "Record the current findings in this baseline file and exit 0",
       .store = store_into(&Args::write_baseline)},
  };

  program.subcommands = {
      {.name = "lineage",
       .about = "Show where each output column of a query comes from",
       .select = select_command<Lineage>,
       .options = {file_argument(store_into(&Lineage::file)),
                   {.name = "column",
                    .value_name = "COLUMN",
                    .help = "Show only this output column",
                    .store = store_into(&Lineage::column)}},
       .examples = {"marbleton lineage report.sql",
                    "marbleton lineage report.sql --column revenue"}},
      {.name = "risk",
       .about = "Rate a query's risk from its findings and estimated scan",
       .select = select_command<Risk>,
       .options = {file_argument(store_into(&Risk::file)),
                   {.name = "summary-only",
                    .kind = ValueKind::flag,
                    .help = "Print the short summary instead of the full report",
                    .store = store_into(&Risk::summary_only)}},
       .examples = {"marbleton risk report.sql --scan-tb 1.5",
                    "git show HEAD:report.sql | marbleton risk - --summary-only"}},
      {.name = "guard",
       .about = "Pass or fail a query against a risk policy (status 2 on FAIL)",
       .select = select_command<Guard>,
       .options = {file_argument(store_into(&Guard::file)),
                   {.name = "max-risk",
                    .value_name = "MAX_RISK",
                    .kind = ValueKind::choice,
                    .choices = kRiskLevelValues,
                    .default_value = "high",
                    .help = "Highest finding severity that still passes",
                    .store = store_into(&Guard::max_risk)},
                   {.name = "deny-rule",
                    .value_name = "DENY_RULE",
                    .arity = Arity::repeated,
                    .help = "Rule id that fails the guard whenever it fires; may be repeated",
                    .store = store_into(&Guard::deny_rule)}},
       .examples = {"marbleton guard report.sql --max-risk medium --deny-rule CROSS_JOIN"}},
      {.name = "simulate",
       .about = "Print the query rewritten as a preview that returns few rows",
       .select = select_command<Simulate>,
       .options = {file_argument(store_into(&Simulate::file)),
                   {.name = "limit",
                    .value_name = "LIMIT",
                    .kind = ValueKind::word,
                    .default_value = "100",
                    .help = "Row limit of the preview",
                    .store = store_into(&Simulate::limit)}},
       .examples = {"marbleton simulate report.sql --limit 20"}},
      {.name = "tables",
       .about = "List the tables a query reads",
       .select = select_command<Tables>,
       .options = {file_argument(store_into(&Tables::file))},
       .examples = {"marbleton tables report.sql"}},
      {.name = "explain",
       .about = "Explain in plain words what a query does, without a model",
       .select = select_command<Explain>,
       .options = {file_argument(store_into(&Explain::file))},
       .examples = {"marbleton explain report.sql"}},
      {.name = "pg-explain",
       .about = "Summarise a PostgreSQL plan saved by EXPLAIN (FORMAT JSON)",
       .select = select_command<PgExplain>,
       .options = {{.name = "file",
                    .value_name = "FILE",
                    .kind = ValueKind::path,
                    .presence = Presence::required,
                    .help = "EXPLAIN JSON file to read; - reads standard input",
                    .store = store_into(&PgExplain::file)}},
       .examples = {"marbleton pg-explain --file plan.json",
                    "psql -XAt -f explain.sql | marbleton pg-explain --file -"}},
      {.name = "pg-explain-run",
       .about = "Run EXPLAIN ANALYZE through psql and summarise the plan (executes the query)",
       .select = select_command<PgExplainRun>,
       .options = {{.name = "file",
                    .value_name = "FILE",
                    .kind = ValueKind::path,
                    .help = "SQL file to explain (wins over --sql); - reads standard input",
                    .store = store_into(&PgExplainRun::file)},
                   {.name = "sql",
                    .value_name = "SQL",
                    .help = "SQL text to explain",
                    .store = store_into(&PgExplainRun::sql)}},
       .examples =
           {"DATABASE_URL=postgres://localhost/shop marbleton pg-explain-run --file q.sql"}},
      {.name = "analyze",
       .about = "Summarise the risk of a directory's SQL files, or of those git reports changed",
       .select = select_command<Analyze>,
       .options = {{.name = "DIR",
                    .kind = ValueKind::path,
                    .form = Form::positional,
                    .presence = Presence::required,
                    .help = "Directory to walk, recursively",
                    .store = store_into(&Analyze::dir)},
                   {.name = "glob",
                    .value_name = "GLOB",
                    .default_value = "*.sql",
                    .help = "File name pattern of the SQL files",
                    .store = store_into(&Analyze::glob)},
                   {.name = "changed-only",
                    .kind = ValueKind::flag,
                    .help = "Only files git reports as changed or untracked",
                    .store = store_into(&Analyze::changed_only)},
                   {.name = "changed-base",
                    .value_name = "CHANGED_BASE",
                    .help = "With --changed-only: files changed between this revision and HEAD",
                    .store = store_into(&Analyze::changed_base)},
                   {.name = "top",
                    .value_name = "TOP",
                    .kind = ValueKind::word,
                    .default_value = "5",
                    .help = "Number of riskiest files to list",
                    .store = store_into(&Analyze::top)},
                   {.name = "verbose",
                    .kind = ValueKind::flag,
                    .help = "Also list every file with its findings and the main reason",
                    .store = store_into(&Analyze::verbose)}},
       .examples = {"marbleton analyze queries --top 10",
                    "marbleton analyze queries --changed-only --changed-base main"}},
      {.name = "pr-review",
       .about = "Compare the SQL of two git revisions; status 1 when a change got riskier",
       .select = select_command<PrReview>,
       .options = {{.name = "base",
                    .value_name = "BASE",
                    .presence = Presence::required,
                    .help = "Revision the pull request starts from",
                    .store = store_into(&PrReview::base)},
                   {.name = "head",
                    .value_name = "HEAD",
                    .default_value = "HEAD",
                    .help = "Revision with the changes",
                    .store = store_into(&PrReview::head)},
                   {.name = "dir",
                    .value_name = "DIR",
                    .kind = ValueKind::path,
                    .default_value = ".",
                    .help = "Directory of the SQL files",
                    .store = store_into(&PrReview::dir)},
                   {.name = "glob",
                    .value_name = "GLOB",
                    .default_value = "*.sql",
                    .help = "File name pattern of the SQL files",
                    .store = store_into(&PrReview::glob)},
                   {.name = "ci",
                    .kind = ValueKind::flag,
                    .help = "Print the short summary for CI logs",
                    .store = store_into(&PrReview::ci)},
                   {.name = "markdown",
                    .kind = ValueKind::flag,
                    .conflicts = {"ci"},
                    .help = "Print a Markdown report for a pull request comment",
                    .store = store_into(&PrReview::markdown)},
                   {.name = "cost-diff",
                    .kind = ValueKind::flag,
                    .conflicts = {"ci", "markdown"},
                    .help = "Print how the estimated scan of each changed file moved",
                    .store = store_into(&PrReview::cost_diff)}},
       .examples = {"marbleton pr-review --base origin/main --dir queries --ci",
                    "marbleton pr-review --base origin/main --markdown > review.md"}},
      {.name = "rules",
       .about = "List every rule: severity, points, dialect, what it detects and what to do",
       .select = select_command<Rules>,
       .examples = {"marbleton rules", "marbleton rules --json"}},
      {.name = "check",
       .about = "Review several SQL files by the rules only, in the order given (pre-commit)",
       .select = select_command<Check>,
       .options = {{.name = "FILE",
                    .kind = ValueKind::path,
                    .form = Form::positional,
                    .presence = Presence::required,
                    .arity = Arity::repeated,
                    .help = "SQL files to review; - reads standard input",
                    .store = store_into(&Check::files)},
                   {.name = "fail-on",
                    .value_name = "FAIL_ON",
                    .kind = ValueKind::choice,
                    .choices = kRiskLevelValues,
                    .help = "Exit with status 1 when a finding reaches this severity "
                            "(default: the configuration's fail_on)",
                    .store = store_into(&Check::fail_on)}},
       .examples = {"marbleton check --fail-on high queries/daily.sql queries/weekly.sql"}},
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
