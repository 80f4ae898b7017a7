#include "cli/cli.h"

#include "cli/parser.h"

namespace marbleton::cli {

namespace {

// Enumerations list their values in the order of the enum's declaration: the parser stores the
// position of the chosen value.
constexpr std::string_view kProviderValues[] = {"openai", "local"};
constexpr std::string_view kDialectValues[] = {"generic", "athena", "postgres"};
constexpr std::string_view kAnalysisValues[] = {"text", "precise"};
constexpr std::string_view kRiskLevelValues[] = {"low", "medium", "high"};
constexpr std::string_view kFormatValues[] = {"sarif", "github", "compact"};

template <typename Command>
void select_command(Args& args) {
  args.command = Command{};
}

constexpr std::string_view kFileHelp = "SQL file to read; - reads standard input";
constexpr std::string_view kFailOnHelp = "Exit with status 1 when a finding reaches this severity";

constexpr OptionDecl file_argument(Store store) {
  return {.name = "FILE",
          .kind = ValueKind::path,
          .form = Form::positional,
          .presence = Presence::required,
          .help = kFileHelp,
          .store = store};
}

// The whole command line is constant data, laid out by the compiler: a start builds nothing and
// allocates nothing before it parses. Each command's options and examples are arrays of their
// own, which the command's declaration views.
constexpr std::string_view kProgramExamples[] = {
    "marbleton --static-only --sql \"select * from orders\"",
    "marbleton --dir queries --fail-on high"};

constexpr std::string_view kScanBytesConflicts[] = {"scan-tb"};

constexpr std::string_view kFormatConflicts[] = {"json", "ci", "markdown", "cost-diff"};

constexpr OptionDecl kLineageOptions[] = {file_argument(store_into<&Lineage::file>),
                                          {.name = "column",
                                           .value_name = "COLUMN",
                                           .help = "Show only this output column",
                                           .store = store_into<&Lineage::column>}};

constexpr std::string_view kLineageExamples[] = {"marbleton lineage report.sql",
                                                 "marbleton lineage report.sql --column revenue"};

constexpr OptionDecl kRiskOptions[] = {
    file_argument(store_into<&Risk::file>),
    {.name = "summary-only",
     .kind = ValueKind::flag,
     .help = "Print the short summary instead of the full report",
     .store = store_into<&Risk::summary_only>}};

constexpr std::string_view kRiskExamples[] = {
    "marbleton risk report.sql --scan-tb 1.5",
    "git show HEAD:report.sql | marbleton risk - --summary-only"};

constexpr OptionDecl kGuardOptions[] = {
    file_argument(store_into<&Guard::file>),
    {.name = "max-risk",
     .value_name = "MAX_RISK",
     .kind = ValueKind::choice,
     .choices = kRiskLevelValues,
     .default_value = "high",
     .help = "Fail when a finding reaches this severity",
     .store = store_into<&Guard::max_risk>},
    {.name = "deny-rule",
     .value_name = "DENY_RULE",
     .arity = Arity::repeated,
     .help = "Rule id that fails the guard whenever it fires; may be repeated",
     .store = store_into<&Guard::deny_rule>}};

constexpr std::string_view kGuardExamples[] = {
    "marbleton guard report.sql --max-risk medium --deny-rule CROSS_JOIN"};

constexpr OptionDecl kSimulateOptions[] = {file_argument(store_into<&Simulate::file>),
                                           {.name = "limit",
                                            .value_name = "LIMIT",
                                            .kind = ValueKind::word,
                                            .default_value = "100",
                                            .help = "Row limit of the preview",
                                            .store = store_into<&Simulate::limit>}};

constexpr std::string_view kSimulateExamples[] = {"marbleton simulate report.sql --limit 20"};

constexpr OptionDecl kTablesOptions[] = {file_argument(store_into<&Tables::file>)};

constexpr std::string_view kTablesExamples[] = {"marbleton tables report.sql"};

constexpr OptionDecl kExplainOptions[] = {file_argument(store_into<&Explain::file>)};

constexpr std::string_view kExplainExamples[] = {"marbleton explain report.sql"};

constexpr OptionDecl kPgExplainOptions[] = {
    {.name = "file",
     .value_name = "FILE",
     .kind = ValueKind::path,
     .presence = Presence::required,
     .help = "EXPLAIN JSON file to read; - reads standard input",
     .store = store_into<&PgExplain::file>}};

constexpr std::string_view kPgExplainExamples[] = {
    "marbleton pg-explain --file plan.json",
    "psql -XAt -f explain.sql | marbleton pg-explain --file -"};

constexpr OptionDecl kPgExplainRunOptions[] = {
    {.name = "file",
     .value_name = "FILE",
     .kind = ValueKind::path,
     .help = "SQL file to explain (wins over --sql); - reads standard input",
     .store = store_into<&PgExplainRun::file>},
    {.name = "sql",
     .value_name = "SQL",
     .help = "SQL text to explain",
     .store = store_into<&PgExplainRun::sql>},
    {.name = "psql-timeout",
     .value_name = "SECONDS",
     .kind = ValueKind::unsigned64,
     .help = "Cancel the query and fail when psql runs longer (default: the configuration's "
             "psql_timeout_seconds, else 600)",
     .store = store_into<&PgExplainRun::psql_timeout>}};

constexpr std::string_view kPgExplainRunExamples[] = {
    "DATABASE_URL=postgres://localhost/shop marbleton pg-explain-run --file q.sql"};

constexpr OptionDecl kAnalyzeOptions[] = {
    {.name = "DIR",
     .kind = ValueKind::path,
     .form = Form::positional,
     .presence = Presence::required,
     .help = "Directory to walk, recursively",
     .store = store_into<&Analyze::dir>},
    {.name = "glob",
     .value_name = "GLOB",
     .default_value = "*.sql",
     .help = "File name pattern of the SQL files",
     .store = store_into<&Analyze::glob>},
    {.name = "changed-only",
     .kind = ValueKind::flag,
     .help = "Only files git reports as changed or untracked",
     .store = store_into<&Analyze::changed_only>},
    {.name = "changed-base",
     .value_name = "CHANGED_BASE",
     .help = "With --changed-only: files changed between this revision and HEAD",
     .store = store_into<&Analyze::changed_base>},
    {.name = "top",
     .value_name = "TOP",
     .kind = ValueKind::word,
     .default_value = "5",
     .help = "Number of riskiest files to list",
     .store = store_into<&Analyze::top>},
    {.name = "verbose",
     .kind = ValueKind::flag,
     .help = "Also list every file with its findings and the main reason",
     .store = store_into<&Analyze::verbose>}};

constexpr std::string_view kAnalyzeExamples[] = {
    "marbleton analyze queries --top 10",
    "marbleton analyze queries --changed-only --changed-base main"};

constexpr std::string_view kPrReviewMarkdownConflicts[] = {"ci"};

constexpr std::string_view kPrReviewCostDiffConflicts[] = {"ci", "markdown"};

constexpr OptionDecl kPrReviewOptions[] = {
    {.name = "base",
     .value_name = "BASE",
     .presence = Presence::required,
     .help = "Revision the pull request starts from",
     .store = store_into<&PrReview::base>},
    {.name = "head",
     .value_name = "HEAD",
     .default_value = "HEAD",
     .help = "Revision with the changes",
     .store = store_into<&PrReview::head>},
    {.name = "dir",
     .value_name = "DIR",
     .kind = ValueKind::path,
     .default_value = ".",
     .help = "Directory of the SQL files",
     .store = store_into<&PrReview::dir>},
    {.name = "glob",
     .value_name = "GLOB",
     .default_value = "*.sql",
     .help = "File name pattern of the SQL files",
     .store = store_into<&PrReview::glob>},
    {.name = "ci",
     .kind = ValueKind::flag,
     .help = "Print the short summary for CI logs",
     .store = store_into<&PrReview::ci>},
    {.name = "markdown",
     .kind = ValueKind::flag,
     .conflicts = kPrReviewMarkdownConflicts,
     .help = "Print a Markdown report for a pull request comment",
     .store = store_into<&PrReview::markdown>},
    {.name = "cost-diff",
     .kind = ValueKind::flag,
     .conflicts = kPrReviewCostDiffConflicts,
     .help = "Print how the estimated scan of each changed file moved",
     .store = store_into<&PrReview::cost_diff>},
    {.name = "trust-head-config",
     .kind = ValueKind::flag,
     .help = "Read marbleton.toml, --baseline and --stats-file from the checkout as they are; "
             "without it BASE's are in force and the pull request's changes to them apply only "
             "where they tighten the gate (the report lists them)",
     .store = store_into<&PrReview::trust_head_config>}};

constexpr std::string_view kPrReviewExamples[] = {
    "marbleton pr-review --base origin/main --dir queries --ci",
    "marbleton pr-review --base origin/main --markdown > review.md"};

constexpr std::string_view kRulesExamples[] = {"marbleton rules", "marbleton rules --json"};

constexpr OptionDecl kCheckOptions[] = {
    {.name = "FILE",
     .kind = ValueKind::path,
     .form = Form::positional,
     .presence = Presence::required,
     .arity = Arity::repeated,
     .help = "SQL files to review; - reads standard input",
     .store = store_into<&Check::files>},
    {.name = "fail-on",
     .value_name = "FAIL_ON",
     .kind = ValueKind::choice,
     .choices = kRiskLevelValues,
     .help = "Exit with status 1 when a finding reaches this severity "
             "(default: the configuration's fail_on)",
     .store = store_into<&Check::fail_on>}};

constexpr std::string_view kCheckExamples[] = {
    "marbleton check --fail-on high queries/daily.sql queries/weekly.sql"};

constexpr OptionDecl kProgramOptions[] = {
    {.name = "provider",
     .value_name = "PROVIDER",
     .kind = ValueKind::choice,
     .choices = kProviderValues,
     .default_value = "openai",
     .help = "Model that writes the explanation (unused with --static-only or --dir)",
     .store = store_into<&Args::provider>},
    {.name = "sql",
     .value_name = "SQL",
     .help = "SQL text to review",
     .store = store_into<&Args::sql>},
    {.name = "file",
     .value_name = "FILE",
     .kind = ValueKind::path,
     .help = "SQL file to review; - reads standard input",
     .store = store_into<&Args::file>},
    {.name = "dir",
     .value_name = "DIR",
     .kind = ValueKind::path,
     .help = "Directory whose SQL files are reviewed, recursively, by the rules only",
     .store = store_into<&Args::dir>},
    {.name = "glob",
     .value_name = "GLOB",
     .default_value = "*.sql",
     .help = "File name pattern for --dir (the configuration's glob wins)",
     .store = store_into<&Args::glob>},
    {.name = "dialect",
     .value_name = "DIALECT",
     .kind = ValueKind::choice,
     .choices = kDialectValues,
     .scope = Scope::global,
     .help = "SQL dialect; athena adds the Athena rules, postgres the PostgreSQL migration rules "
             "(default: the configuration's)",
     .store = store_into<&Args::dialect>},
    {.name = "analysis",
     .value_name = "ANALYSIS",
     .kind = ValueKind::choice,
     .choices = kAnalysisValues,
     .scope = Scope::global,
     .help = "How SQL is read: text heuristics (default) or precise (a SQL lexer)",
     .store = store_into<&Args::analysis>},
    {.name = "config",
     .value_name = "CONFIG",
     .kind = ValueKind::path,
     .help = "Configuration file to use instead of the nearest marbleton.toml",
     .store = store_into<&Args::config>},
    {.name = "static-only",
     .kind = ValueKind::flag,
     .help = "Review with the rules only; call no model",
     .store = store_into<&Args::static_only>},
    {.name = "fail-on",
     .value_name = "FAIL_ON",
     .kind = ValueKind::choice,
     .choices = kRiskLevelValues,
     .help = kFailOnHelp,
     .store = store_into<&Args::fail_on>},
    {.name = "json",
     .kind = ValueKind::flag,
     .scope = Scope::global,
     .help = "Print JSON instead of text",
     .store = store_into<&Args::json>},
    {.name = "scan-bytes",
     .value_name = "SCAN_BYTES",
     .kind = ValueKind::unsigned64,
     .scope = Scope::global,
     .conflicts = kScanBytesConflicts,
     .help = "Bytes the query scans, for the scan estimate",
     .store = store_into<&Args::scan_bytes>},
    {.name = "scan-tb",
     .value_name = "SCAN_TB",
     .kind = ValueKind::float64,
     .scope = Scope::global,
     .help = "Terabytes the query scans, for the scan estimate",
     .store = store_into<&Args::scan_tb>},
    {.name = "athena-query-execution-id",
     .value_name = "ATHENA_QUERY_EXECUTION_ID",
     .scope = Scope::global,
     .help = "Use a past Athena QueryExecutionId to pull DataScannedInBytes (post-run "
             "calibration; requires AWS creds/CLI)",
     .store = store_into<&Args::athena_query_execution_id>},
    {.name = "athena-region",
     .value_name = "ATHENA_REGION",
     .scope = Scope::global,
     .help = "AWS region for Athena lookup (optional)",
     .store = store_into<&Args::athena_region>},
    {.name = "stats-file",
     .value_name = "STATS_FILE",
     .kind = ValueKind::path,
     .scope = Scope::global,
     .help = "JSON file of table sizes and partitions, for the scan estimate",
     .store = store_into<&Args::stats_file>},
    {.name = "format",
     .value_name = "FORMAT",
     .kind = ValueKind::choice,
     .choices = kFormatValues,
     .scope = Scope::global,
     .conflicts = kFormatConflicts,
     .help = "Print findings for CI: SARIF 2.1.0, GitHub workflow annotations, or compact lines "
             "(path:line:column: SEVERITY RULE_ID message)",
     .store = store_into<&Args::format>,
     .unused = Unused::refused},
    {.name = "baseline",
     .value_name = "FILE",
     .kind = ValueKind::path,
     .scope = Scope::global,
     .help = "Leave out the findings recorded in this baseline file (from --write-baseline)",
     .store = store_into<&Args::baseline>,
     .unused = Unused::refused},
    {.name = "write-baseline",
     .value_name = "FILE",
     .kind = ValueKind::path,
     .scope = Scope::global,
     .help = "Record the current findings in this baseline file and exit 0",
     .store = store_into<&Args::write_baseline>,
     .unused = Unused::refused},
};

// The global options each command uses (see CommandDecl::uses). The others ride along: the
// command accepts and ignores them, except the CI options, which it refuses.
constexpr std::string_view kReviewUses[] = {"dialect", "analysis", "json",          "stats-file",
                                            "format",  "baseline", "write-baseline"};
constexpr std::string_view kAnalysisUses[] = {"analysis"};
constexpr std::string_view kRiskUses[] = {"dialect",       "analysis",  "json",
                                          "scan-bytes",    "scan-tb",   "athena-query-execution-id",
                                          "athena-region", "stats-file"};
constexpr std::string_view kRuleReviewUses[] = {"dialect", "analysis", "json", "stats-file"};
constexpr std::string_view kJsonUses[] = {"json"};
constexpr std::string_view kPrReviewUses[] = {"dialect",    "analysis", "json",
                                              "scan-bytes", "scan-tb",  "stats-file",
                                              "format",     "baseline", "write-baseline"};
constexpr std::string_view kConfigUses[] = {"dialect", "analysis"};

constexpr std::string_view kConfigExamples[] = {"marbleton config",
                                                "marbleton --config ci/marbleton.toml config"};
constexpr std::string_view kInitExamples[] = {"marbleton init"};

constexpr CommandDecl kSubcommands[] = {
    {.name = "lineage",
     .about = "Show where each output column of a query comes from",
     .select = select_command<Lineage>,
     .options = kLineageOptions,
     .uses = kAnalysisUses,
     .examples = kLineageExamples},
    {.name = "risk",
     .about = "Rate a query's risk from its findings and estimated scan",
     .select = select_command<Risk>,
     .options = kRiskOptions,
     .uses = kRiskUses,
     .examples = kRiskExamples},
    {.name = "guard",
     .about = "Pass or fail a query against a risk policy (status 2 on FAIL)",
     .select = select_command<Guard>,
     .options = kGuardOptions,
     .uses = kRuleReviewUses,
     .examples = kGuardExamples},
    {.name = "simulate",
     .about = "Print the query rewritten as a preview that returns few rows",
     .select = select_command<Simulate>,
     .options = kSimulateOptions,
     .uses = kAnalysisUses,
     .examples = kSimulateExamples},
    {.name = "tables",
     .about = "List the tables a query reads",
     .select = select_command<Tables>,
     .options = kTablesOptions,
     .uses = kAnalysisUses,
     .examples = kTablesExamples},
    {.name = "explain",
     .about = "Explain in plain words what a query does, without a model",
     .select = select_command<Explain>,
     .options = kExplainOptions,
     .uses = kAnalysisUses,
     .examples = kExplainExamples},
    {.name = "pg-explain",
     .about = "Summarise a PostgreSQL plan saved by EXPLAIN (FORMAT JSON)",
     .select = select_command<PgExplain>,
     .options = kPgExplainOptions,
     .uses = kJsonUses,
     .examples = kPgExplainExamples},
    {.name = "pg-explain-run",
     .about = "Run EXPLAIN ANALYZE through psql and summarise the plan (executes the query)",
     .select = select_command<PgExplainRun>,
     .options = kPgExplainRunOptions,
     .uses = kJsonUses,
     .examples = kPgExplainRunExamples},
    {.name = "analyze",
     .about = "Summarise the risk of a directory's SQL files, or of those git reports changed",
     .select = select_command<Analyze>,
     .options = kAnalyzeOptions,
     .uses = kReviewUses,
     .examples = kAnalyzeExamples},
    {.name = "pr-review",
     .about = "Compare the SQL of two git revisions; status 1 when a change got riskier",
     .select = select_command<PrReview>,
     .options = kPrReviewOptions,
     .uses = kPrReviewUses,
     .examples = kPrReviewExamples},
    {.name = "rules",
     .about = "List every rule: severity, points, dialect, what it detects and what to do",
     .select = select_command<Rules>,
     .uses = kJsonUses,
     .examples = kRulesExamples},
    {.name = "check",
     .about = "Review several SQL files by the rules only, in the order given (pre-commit)",
     .select = select_command<Check>,
     .options = kCheckOptions,
     .uses = kReviewUses,
     .examples = kCheckExamples},
    {.name = "config",
     .about = "Print the effective settings and where each comes from (status 1 on a warning)",
     .select = select_command<Config>,
     .uses = kConfigUses,
     .examples = kConfigExamples},
    {.name = "init",
     .about = "Write a commented marbleton.toml in the working directory; never overwrites",
     .select = select_command<Init>,
     .examples = kInitExamples}};

// MARBLETON_VERSION comes from the version in CMake's project().
constexpr CommandDecl kProgram{
    .name = "marbleton",
    .about =
        "Review SQL for risk, cost and lineage; without a command, review --sql, --file "
        "or --dir",
    .version = MARBLETON_VERSION,
    .options = kProgramOptions,
    .uses = kReviewUses,
    .subcommands = kSubcommands,
    .examples = kProgramExamples};

}  // namespace

std::string_view program_version() {
  return kProgram.version;
}

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv) {
  return parse_command_line(kProgram, argv);
}

}  // namespace marbleton::cli
