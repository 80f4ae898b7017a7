#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "level/level.h"

// cli/: the command line, declared once as data, parsed into Args. Includes only sys/, text/ and
// level/.
namespace marbleton::cli {

enum class ProviderKind { openai, local };
enum class Dialect { generic, athena, postgres };
// How SQL is read: by the text heuristics (the default) or through the SQL lexer.
enum class Analysis { text, precise };
// A threshold on the one scale of levels; the command line offers low, medium and high.
using RiskLevel = level::Level;
// The machine-readable forms for CI; absent means the usual text or JSON.
enum class OutputFormat { sarif, github, compact };

// Paths are kept exactly as typed: they are shown to users in that form.
struct Lineage {
  std::string file;
  std::optional<std::string> column;
};

struct Risk {
  std::string file;
  bool summary_only = false;
};

struct Guard {
  std::string file;
  RiskLevel max_risk = RiskLevel::high;
  std::vector<std::string> deny_rule;
};

struct Simulate {
  std::string file;
  std::size_t limit = 100;
};

struct Tables {
  std::string file;
};

struct Explain {
  std::string file;
};

struct PgExplain {
  std::string file;
};

struct PgExplainRun {
  std::optional<std::string> file;
  std::optional<std::string> sql;
  // Seconds psql may run; when absent the configuration's psql_timeout_seconds, then 600.
  std::optional<std::uint64_t> psql_timeout;
};

struct Analyze {
  std::string dir;
  std::string glob = "*.sql";
  bool changed_only = false;
  std::optional<std::string> changed_base;
  std::size_t top = 5;
  bool verbose = false;
};

struct PrReview {
  std::string base;
  std::string head = "HEAD";
  std::string dir = ".";
  std::string glob = "*.sql";
  bool ci = false;
  bool markdown = false;
  bool cost_diff = false;
  // Take the configuration, the baseline and the statistics file from the checkout, as they
  // are, instead of from the base revision.
  bool trust_head_config = false;
};

// The rule catalogue; `--json` selects its JSON form.
struct Rules {};

// The static review of several files in the given order, as a directory review reports it.
struct Check {
  std::vector<std::string> files;
  // The gate; when absent the top-level --fail-on, then the configuration's fail_on decide.
  std::optional<RiskLevel> fail_on;
};

// The effective settings, each with where it came from.
struct Config {};

// Writes a commented marbleton.toml into the working directory.
struct Init {};

using Commands = std::variant<Lineage, Risk, Guard, Simulate, Tables, Explain, PgExplain,
                              PgExplainRun, Analyze, PrReview, Rules, Check, Config, Init>;

// The parsed command line, fields in declaration order.
struct Args {
  ProviderKind provider = ProviderKind::openai;
  std::optional<std::string> sql;
  std::optional<std::string> file;
  std::optional<std::string> dir;
  std::string glob = "*.sql";
  std::optional<Dialect> dialect;
  std::optional<Analysis> analysis;
  std::optional<std::string> config;
  bool static_only = false;
  std::optional<RiskLevel> fail_on;
  bool json = false;
  std::optional<std::uint64_t> scan_bytes;
  std::optional<double> scan_tb;
  std::optional<std::string> athena_query_execution_id;
  std::optional<std::string> athena_region;
  std::optional<std::string> stats_file;
  std::optional<OutputFormat> format;
  std::optional<std::string> baseline;
  std::optional<std::string> write_baseline;
  std::optional<Commands> command;
};

}  // namespace marbleton::cli
