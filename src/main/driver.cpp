#include "main/driver.h"

#include <unistd.h>

#include <iterator>
#include <new>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <variant>

#include "analyzer/rules.h"
#include "cli/cli.h"
#include "config/config.h"
#include "cost/stats_file.h"
#include "main/ci_output.h"
#include "main/commands.h"
#include "main/default_review.h"
#include "sys/files.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace marbleton {

namespace {

std::optional<cli::RiskLevel> configured_level(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return level::parse_known(*text);
}

analyzer::Dialect dialect_of(cli::Dialect dialect) {
  switch (dialect) {
    case cli::Dialect::athena:
      return analyzer::Dialect::athena;
    case cli::Dialect::postgres:
      return analyzer::Dialect::postgres;
    case cli::Dialect::generic:
      break;
  }
  return analyzer::Dialect::generic;
}

RunSettings compute_settings(const cli::Args& args, const config::TessalineConfig& config) {
  RunSettings settings;
  settings.fail_on = args.fail_on ? args.fail_on : configured_level(config.fail_on);
  settings.suggest_limit_for_exploratory = config.suggest_limit_for_exploratory.value_or(true);
  if (args.dialect) {
    settings.dialect = dialect_of(*args.dialect);
  } else if (config.dialect && *config.dialect == "athena") {
    settings.dialect = analyzer::Dialect::athena;
  } else if (config.dialect && *config.dialect == "postgres") {
    settings.dialect = analyzer::Dialect::postgres;
  }
  if (args.analysis) {
    settings.analysis = *args.analysis == cli::Analysis::precise ? analyzer::Analysis::precise
                                                                 : analyzer::Analysis::text;
  } else if (config.analysis && *config.analysis == "precise") {
    settings.analysis = analyzer::Analysis::precise;
  }
  settings.static_only =
      args.static_only || config.static_only.value_or(false) || args.dir.has_value();
  settings.rule_controls = config.rules ? &*config.rules : nullptr;
  return settings;
}

// Every partition column the statistics file names, for the precise Athena partition rule. A
// file that cannot be read gives none here: the scan estimate reports its error where it needs it.
std::vector<std::string> stats_partition_columns(const Result<nlohmann::json>& stats) {
  std::vector<std::string> columns;
  if (!stats || !stats->is_object()) {
    return columns;
  }
  auto collect = [&](const nlohmann::json& entries) {
    for (const auto& [name, entry] : entries.items()) {
      if (name == "tables" || !entry.is_object()) {
        continue;
      }
      for (auto& column : cost::read_table_stats(entry).partition_columns) {
        columns.push_back(std::move(column));
      }
    }
  };
  collect(*stats);
  if (const auto tables = stats->find("tables"); tables != stats->end() && tables->is_object()) {
    collect(*tables);
  }
  return columns;
}

// Errors quote outside text (a child's error output, file names from a walked tree), which must
// not reach a terminal as control sequences.
void report_error(const Error& error, std::ostream& err) {
  err << "Error: " << text::escape_terminal_controls(error.display()) << "\n";
  if (!error.causes.empty()) {
    err << "\nCaused by:\n";
    for (const auto& cause : error.causes) {
      err << "    " << text::escape_terminal_controls(cause) << "\n";
    }
  }
}

// Every text result is written through here. JSON escapes control characters itself, so this
// changes only text that carries them from outside.
void write_result(std::string_view result, std::ostream& out) {
  if (text::has_terminal_controls(result)) {
    out << text::escape_terminal_controls(result);
  } else {
    out << result;
  }
  out.flush();
}

using CommandRunner = Result<int> (*)(const cli::Commands& command, const CommandContext& context,
                                      std::ostream& out, std::ostream& err);

// Runs the command's own function on its record; `command` holds a `Command` (the table's order
// guarantees it).
template <typename Command, Result<int> (*run_command)(const Command&, const CommandContext&,
                                                       std::ostream&, std::ostream&)>
Result<int> run_record(const cli::Commands& command, const CommandContext& context,
                       std::ostream& out, std::ostream& err) {
  return run_command(*std::get_if<Command>(&command), context, out, err);
}

template <typename Command, std::size_t index = 0>
constexpr std::size_t alternative_of() {
  if constexpr (std::is_same_v<Command, std::variant_alternative_t<index, cli::Commands>>) {
    return index;
  } else {
    return alternative_of<Command, index + 1>();
  }
}

// One subcommand: its name as typed, the function that runs it, and whether it places findings
// (takes --format, --baseline and --write-baseline). Its help is declared with its options in
// cli/.
struct CommandRow {
  std::string_view name;
  std::size_t alternative;
  CommandRunner run;
  bool takes_ci_options = false;
};

template <typename Command, Result<int> (*run_command)(const Command&, const CommandContext&,
                                                       std::ostream&, std::ostream&)>
constexpr CommandRow command_row(std::string_view name, bool takes_ci_options = false) {
  return {name, alternative_of<Command>(), run_record<Command, run_command>, takes_ci_options};
}

// Every subcommand, in the order of cli::Commands.
constexpr CommandRow kCommands[] = {
    command_row<cli::Lineage, run_lineage>("lineage"),
    command_row<cli::Risk, run_risk>("risk"),
    command_row<cli::Guard, run_guard>("guard"),
    command_row<cli::Simulate, run_simulate>("simulate"),
    command_row<cli::Tables, run_tables>("tables"),
    command_row<cli::Explain, run_explain>("explain"),
    command_row<cli::PgExplain, run_pg_explain>("pg-explain"),
    command_row<cli::PgExplainRun, run_pg_explain_run>("pg-explain-run"),
    command_row<cli::Analyze, run_analyze>("analyze", true),
    command_row<cli::PrReview, run_pr_review>("pr-review", true),
    command_row<cli::Rules, run_rules>("rules"),
    command_row<cli::Check, run_check>("check", true),
    command_row<cli::Config, run_config>("config"),
    command_row<cli::Init, run_init>("init"),
};

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    if (kCommands[i].alternative != i) {
      return false;
    }
  }
  return std::size(kCommands) == std::variant_size_v<cli::Commands>;
}
static_assert(rows_in_order(), "one row per command, in the order of cli::Commands");

// The row of the run's subcommand; none for the review without one.
const CommandRow* command_row_of(const cli::Args& args) {
  return args.command ? &kCommands[args.command->index()] : nullptr;
}

// The review without a subcommand takes the CI options too.
bool takes_ci_options(const cli::Args& args) {
  const CommandRow* row = command_row_of(args);
  return row == nullptr || row->takes_ci_options;
}

Result<int> dispatch(const CommandContext& context, std::ostream& out, std::ostream& err) {
  const CommandRow* row = command_row_of(context.args);
  if (row == nullptr) {
    return run_default_review(context, out, err);
  }
  return row->run(*context.args.command, context, out, err);
}

// The run up to its standard output, which is left in `result` as the command wrote it; usage
// errors and failures go to `err`.
int run_collecting(const std::vector<std::string>& argv, const sys::EnvMap& env,
                   const sys::ProcessRunner& run_process, std::string& result, std::ostream& err) {
  auto parsed = cli::parse_args(argv);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    if (exit->status == 0) {
      result = std::move(exit->text);
    } else {
      write_result(exit->text, err);
    }
    return exit->status;
  }
  const cli::Args& args = std::get<cli::Args>(parsed);
  if (wants_ci(args) && !takes_ci_options(args)) {
    err << "error: --format, --baseline and --write-baseline apply only to the review without a "
           "subcommand, check, analyze and pr-review\n";
    return 2;
  }

  std::vector<std::string_view> rule_ids;
  for (const auto& rule : analyzer::rule_catalogue()) {
    rule_ids.push_back(rule.rule_id);
  }
  auto loaded = config::load_config(args.config, rule_ids);
  if (!loaded) {
    report_error(loaded.error(), err);
    return 1;
  }
  // Told on every run, before the command's own output: the file keeps working meanwhile.
  for (const auto& notice : loaded->notices) {
    err << text::escape_terminal_controls(notice) << "\n";
  }
  for (const auto& warning : loaded->warnings) {
    err << text::escape_terminal_controls(config::format_warning(*loaded, warning)) << "\n";
  }
  const config::TessalineConfig* config = &loaded->config;
  RunSettings settings = compute_settings(args, *config);
  if (settings.analysis == analyzer::Analysis::precise &&
      settings.dialect == analyzer::Dialect::athena && args.stats_file) {
    settings.partition_columns = stats_partition_columns(cost::load_stats_file(*args.stats_file));
  }
  const CommandContext context{args, *config, settings, env, run_process, &*loaded};

  std::ostringstream out;
  auto status = dispatch(context, out, err);
  result = std::move(out).str();
  if (!status) {
    report_error(status.error(), err);
    return 1;
  }
  return *status;
}

}  // namespace

RunSettings settings_for(const cli::Args& args, const config::TessalineConfig& config) {
  return compute_settings(args, config);
}

std::vector<std::string> partition_columns_of(const Result<nlohmann::json>& stats) {
  return stats_partition_columns(stats);
}

Result<std::string> read_named_input(const std::string& path) {
  auto text = sys::read_text_input(path);
  if (!text) {
    const std::string shown =
        path == sys::kStandardInput ? std::string("standard input") : text::utf8_lossy(path);
    if (text.error().message.starts_with(shown + " is ")) {
      return text;
    }
    return fail("failed to read " + shown + ": " + text.error().message);
  }
  return text;
}

int run(const std::vector<std::string>& argv, const sys::EnvMap& env,
        const sys::ProcessRunner& run_process, std::ostream& out, std::ostream& err) {
  std::string result;
  const int status = run_collecting(argv, env, run_process, result, err);
  write_result(result, out);
  return status;
}

int run(int argc, char** argv, int out_fd, std::ostream& err) {
  try {
    std::vector<std::string> arguments(argv, argv + argc);
    std::string result;
    const int status = run_collecting(arguments, sys::read_environment(),
                                      sys::ProcessRunner(sys::run_process), result, err);
    if (text::has_terminal_controls(result)) {
      result = text::escape_terminal_controls(result);
    }
    // A CI job reads the result from standard output: a full disk or a closed descriptor must
    // fail the run, not end it with a gate's status and nothing written.
    if (auto written = sys::write_all(out_fd, result); !written) {
      report_error(make_error("failed to write output: " + written.error().message), err);
      return 1;
    }
    return status;
  } catch (const std::bad_alloc&) {
    // Written without allocating: memory has just run out.
    constexpr std::string_view kOutOfMemory = "Error: out of memory\n";
    (void)sys::write_all(STDERR_FILENO, kOutOfMemory);
    return 1;
  }
}

}  // namespace marbleton
