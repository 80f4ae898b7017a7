#include "main/commands.h"

namespace marbleton {

Result<int> run_risk(const cli::Risk&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("risk");
}

Result<int> run_guard(const cli::Guard&, const CommandContext&, std::ostream&, std::ostream&) {
  return not_built_yet("guard");
}

}  // namespace marbleton
