#include "analyzer/simulate.h"
#include "insights/explain.h"
#include "insights/lineage.h"
#include "insights/precise_lineage.h"
#include "insights/precise_tables.h"
#include "insights/readers.h"
#include "insights/tables.h"
#include "main/commands.h"

// The per-query insight commands: each reads its FILE whole, builds its text report and prints
// it. They have no JSON form, so `--json` is ignored. A read error ends the run naming the
// file. The run's analysis chooses between the text heuristics and the
// token-based readings; the reports look the same either way.
namespace marbleton {
namespace {

bool precise(const CommandContext& context) {
  return context.settings.analysis == analyzer::Analysis::precise;
}

// Under the postgres dialect FILE is one psql runs: its statements are the server's.
sql::Reading reading(const CommandContext& context) {
  return analyzer::statement_reading(context.settings.dialect);
}

}  // namespace

Result<int> run_lineage(const cli::Lineage& command, const CommandContext& context,
                        std::ostream& out, std::ostream&) {
  auto sql = read_named_input(command.file);
  if (!sql) {
    return tl::unexpected(std::move(sql.error()));
  }
  if (precise(context)) {
    out << insights::render_lineage_text(
        command.file, insights::extract_lineage_report_precise(*sql, reading(context)),
        command.column);
    return 0;
  }
  insights::write_lineage_of(command.file, *sql, command.column,
                             [&](std::string_view piece) { out << piece; });
  return 0;
}

Result<int> run_tables(const cli::Tables& command, const CommandContext& context, std::ostream& out,
                       std::ostream&) {
  auto sql = read_named_input(command.file);
  if (!sql) {
    return tl::unexpected(std::move(sql.error()));
  }
  out << insights::render_tables_text(
      insights::extract_tables(*sql, context.settings.analysis, reading(context)));
  return 0;
}

Result<int> run_explain(const cli::Explain& command, const CommandContext& context,
                        std::ostream& out, std::ostream&) {
  auto sql = read_named_input(command.file);
  if (!sql) {
    return tl::unexpected(std::move(sql.error()));
  }
  insights::write_query_explanation_of(
      *sql, [&](std::string_view piece) { out << piece; }, context.settings.analysis,
      reading(context));
  return 0;
}

Result<int> run_simulate(const cli::Simulate& command, const CommandContext& context,
                         std::ostream& out, std::ostream&) {
  auto sql = read_named_input(command.file);
  if (!sql) {
    return tl::unexpected(std::move(sql.error()));
  }
  // The preview is meant to be run; SQL that would do more than read one query's rows is refused
  // rather than bounded.
  if (auto previewable = analyzer::check_previewable(*sql); !previewable) {
    return tl::unexpected(std::move(previewable.error()));
  }
  out << (precise(context) ? analyzer::build_preview_sql_precise(*sql, command.limit)
                           : analyzer::build_preview_sql(*sql, command.limit))
      << '\n';
  return 0;
}

}  // namespace marbleton
