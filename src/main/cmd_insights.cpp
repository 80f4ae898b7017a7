#include "main/commands.h"

namespace marbleton {

Result<int> run_lineage(const cli::Lineage&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("lineage");
}

Result<int> run_tables(const cli::Tables&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("tables");
}

Result<int> run_explain(const cli::Explain&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("explain");
}

Result<int> run_simulate(const cli::Simulate&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("simulate");
}

}  // namespace marbleton
