#include "main/commands.h"

namespace marbleton {

Result<int> run_pg_explain(const cli::PgExplain&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("pg-explain");
}

Result<int> run_pg_explain_run(const cli::PgExplainRun&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("pg-explain-run");
}

}  // namespace marbleton
