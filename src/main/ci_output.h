#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analyzer/rule_table.h"
#include "cli/args.h"
#include "error/error.h"
#include "report/ci.h"

// What the default review, analyze and pr-review share for CI: --format (SARIF, GitHub
// annotations), --baseline and --write-baseline. The commands place their findings; this file
// reads and writes the baseline file and prints the CI forms.
namespace marbleton {

// SARIF's rule list, from the rule engine's catalogue: every rule but the PostgreSQL migration
// rules, which are listed only when `dialect` is postgres (other runs keep the list they had
// before those rules existed).
std::vector<report::RuleDescriptor> rule_descriptors(analyzer::Dialect dialect);

// The baseline named by --baseline, if any. Fails with "failed to read baseline {}: {}".
Result<std::optional<report::Baseline>> load_baseline(const cli::Args& args);

// What a command found, placed: `current` before the baseline (what --write-baseline records),
// `shown` the findings its CI form prints, `paths` every file it looked at.
struct CiFindings {
  std::vector<report::LocatedFinding> current;
  std::vector<report::LocatedFinding> shown;
  std::vector<std::string> paths;
  // What the report says about its gate policy (pr-review), one line each; every form tells it
  // once: a SARIF notification, one workflow warning, standard error beside the compact lines.
  std::vector<std::string> policy_lines{};
};

// `findings` without those recorded in `baseline`.
std::vector<report::LocatedFinding> without_baseline(
    std::vector<report::LocatedFinding> findings, const std::optional<report::Baseline>& baseline);

// The end of a command that placed its findings. With --write-baseline: writes the file, says
// so on `err` and returns 0. Otherwise reports on `err` how many baseline entries of the
// looked-at files no finding matches any more (fixed); then prints on `out` the CI form of
// `shown` with --format, else the command's own report through `print_report`; and returns
// `gate`, the command's exit status. SARIF lists the rules of the run's `dialect`. Fails when the
// baseline file cannot be written.
Result<int> finish_ci_run(const cli::Args& args, analyzer::Dialect dialect,
                          const std::optional<report::Baseline>& baseline,
                          const CiFindings& findings, std::ostream& out, std::ostream& err,
                          const std::function<void()>& print_report, int gate);

// True when the run places findings: --format, --baseline or --write-baseline was given.
inline bool wants_ci(const cli::Args& args) {
  return args.format || args.baseline || args.write_baseline;
}

}  // namespace marbleton
