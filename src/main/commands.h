#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyzer/rules.h"
#include "cli/args.h"
#include "config/config.h"
#include "error/error.h"
#include "sys/environment.h"
#include "sys/process.h"

// The frame every subcommand plugs into. The driver parses, loads the configuration, computes
// the settings and calls exactly one of the functions below. A command builds its whole output
// first and then writes it to `out` (notices to `err`), so an error leaves nothing printed; it
// returns its exit status, or the error that ends the run (printed by the driver, status 1).
namespace marbleton {

// The effective settings of a run, computed once from the command line and the configuration.
struct RunSettings {
  std::optional<cli::RiskLevel> fail_on;
  bool suggest_limit_for_exploratory = true;
  analyzer::Dialect dialect = analyzer::Dialect::generic;
  bool static_only = false;
  analyzer::Analysis analysis = analyzer::Analysis::text;
  // From the statistics file, for the precise analysis only.
  std::vector<std::string> partition_columns{};
  // The configuration's [rules] table, viewed; the configuration outlives the settings.
  const std::unordered_map<std::string, config::RuleControl>* rule_controls = nullptr;

  analyzer::Context analysis_context() const {
    return {.suggest_limit_for_exploratory = suggest_limit_for_exploratory,
            .dialect = dialect,
            .analysis = analysis,
            .partition_columns = partition_columns,
            .rule_controls = rule_controls};
  }
};

// The settings of a run from its command line and a configuration (without the statistics
// file's partition columns).
RunSettings settings_for(const cli::Args& args, const config::TessalineConfig& config);

// Every partition column a statistics document names, for the precise Athena partition rule. A
// file that could not be read gives none here: the scan estimate reports its error where it
// needs it.
std::vector<std::string> partition_columns_of(const Result<nlohmann::json>& stats);

struct CommandContext {
  const cli::Args& args;
  const config::TessalineConfig& config;
  const RunSettings& settings;
  const sys::EnvMap& env;
  const sys::ProcessRunner& run_process;
  // The configuration with where it came from (its file, key lines and warnings); the driver
  // always sets it, callers that run one command directly may leave it out.
  const config::LoadedConfig* loaded_config = nullptr;
};

Result<int> run_lineage(const cli::Lineage& command, const CommandContext& context,
                        std::ostream& out, std::ostream& err);
Result<int> run_risk(const cli::Risk& command, const CommandContext& context, std::ostream& out,
                     std::ostream& err);
Result<int> run_guard(const cli::Guard& command, const CommandContext& context, std::ostream& out,
                      std::ostream& err);
Result<int> run_simulate(const cli::Simulate& command, const CommandContext& context,
                         std::ostream& out, std::ostream& err);
Result<int> run_tables(const cli::Tables& command, const CommandContext& context, std::ostream& out,
                       std::ostream& err);
Result<int> run_explain(const cli::Explain& command, const CommandContext& context,
                        std::ostream& out, std::ostream& err);
Result<int> run_pg_explain(const cli::PgExplain& command, const CommandContext& context,
                           std::ostream& out, std::ostream& err);
Result<int> run_pg_explain_run(const cli::PgExplainRun& command, const CommandContext& context,
                               std::ostream& out, std::ostream& err);
Result<int> run_analyze(const cli::Analyze& command, const CommandContext& context,
                        std::ostream& out, std::ostream& err);
Result<int> run_pr_review(const cli::PrReview& command, const CommandContext& context,
                          std::ostream& out, std::ostream& err);
Result<int> run_rules(const cli::Rules& command, const CommandContext& context, std::ostream& out,
                      std::ostream& err);
// The static review of several files, as the directory review reports it; status 1 when the
// gate (--fail-on of check, else the run's fail_on) trips.
Result<int> run_check(const cli::Check& command, const CommandContext& context, std::ostream& out,
                      std::ostream& err);

// Reads a file named on the command line ("-": standard input). The error names the file:
// "failed to read {path}: {reason}" ("standard input" for "-"), or the reader's own refusal,
// which names it already.
Result<std::string> read_named_input(const std::string& path);

// The effective settings, one per line with where each came from; status 1 when the
// configuration file has a warning or a found file was left unread (the driver has printed
// them).
Result<int> run_config(const cli::Config& command, const CommandContext& context, std::ostream& out,
                       std::ostream& err);
// Writes a commented marbleton.toml into the working directory; an existing file (or link) of
// that name is an error and stays as it is.
Result<int> run_init(const cli::Init& command, const CommandContext& context, std::ostream& out,
                     std::ostream& err);

}  // namespace marbleton
