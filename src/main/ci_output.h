#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "error/error.h"
#include "report/ci.h"

// What the default review, analyze and pr-review share for CI: --format (SARIF, GitHub
// annotations), --baseline and --write-baseline. The commands place their findings; this file
// reads and writes the baseline file and prints the CI forms.
namespace marbleton {

// The version SARIF reports for the tool.
const char* program_version();

// SARIF's rule list, from the rule engine's catalogue.
std::vector<report::RuleDescriptor> rule_descriptors();

// The baseline named by --baseline, if any. Fails with "failed to read baseline {}: {}".
Result<std::optional<report::Baseline>> load_baseline(const cli::Args& args);

// What a command found, placed: `current` before the baseline (what --write-baseline records),
// `shown` the findings its CI form prints, `paths` every file it looked at.
struct CiFindings {
  std::vector<report::LocatedFinding> current;
  std::vector<report::LocatedFinding> shown;
  std::vector<std::string> paths;
};

// `findings` without those recorded in `baseline`.
std::vector<report::LocatedFinding> without_baseline(
    std::vector<report::LocatedFinding> findings, const std::optional<report::Baseline>& baseline);

// How a command ends its output.
enum class CiOutcome {
  usual_output,      // print the command's own text or JSON, then apply its gate
  printed,           // the CI form is out; apply the gate
  baseline_written,  // nothing more to print; exit 0
};

// The end of a command that placed its findings. With --write-baseline: writes the file, says
// so on `err`. Otherwise reports on `err` how many baseline entries of the looked-at files no
// finding matches any more (fixed), then, with --format, prints the CI form of `shown` on `out`.
// Fails when the baseline file cannot be written.
Result<CiOutcome> finish_ci_run(const cli::Args& args,
                                const std::optional<report::Baseline>& baseline,
                                const CiFindings& findings, std::ostream& out, std::ostream& err);

// True when the run places findings: --format, --baseline or --write-baseline was given.
inline bool wants_ci(const cli::Args& args) {
  return args.format || args.baseline || args.write_baseline;
}

// True when this run's command takes the CI options (no subcommand, analyze, pr-review).
bool takes_ci_options(const cli::Args& args);

}  // namespace marbleton
