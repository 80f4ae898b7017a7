#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "main/commands.h"
#include "report/records.h"

namespace marbleton {

// One file of a directory review; keys of its JSON in this field order.
struct DirFileReport {
  std::string path;  // as given or walked, bytes: shown escaped in text, lossy in JSON
  std::string summary;
  std::string estimated_cost_impact;
  std::vector<report::Finding> findings;
  std::vector<std::string> suggestions;
};

// The directory review's text report.
std::string render_dir_report(const std::vector<DirFileReport>& reports);
// The directory review's JSON array, pretty-printed, with its final line feed.
std::string write_dir_report_json(const std::vector<DirFileReport>& reports);

// True when the worst finding reaches the gate level (unknown findings never do).
bool fail_on_tripped(const std::vector<report::Finding>& findings, cli::RiskLevel fail_on);

// The review without a subcommand: --sql, --file or --dir. Returns the exit status; an error
// that ends the run is returned for the driver to print.
Result<int> run_default_review(const CommandContext& context, std::ostream& out, std::ostream& err);

}  // namespace marbleton
