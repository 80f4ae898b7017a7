#include "analyzer/catalogue.h"
#include "analyzer/rules.h"
#include "main/commands.h"
#include "report/records.h"

namespace marbleton {

Result<int> run_rules(const cli::Rules&, const CommandContext& context, std::ostream& out,
                      std::ostream&) {
  const auto& rules = analyzer::rule_catalogue();
  if (context.args.json) {
    out << report::pretty_json(analyzer::rule_catalogue_json(rules));
  } else {
    out << analyzer::render_rule_catalogue_text(rules);
  }
  return 0;
}

}  // namespace marbleton
