#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/policy.h"
#include "error/error.h"
#include "report/ci.h"
#include "sys/process.h"

// The policy a pull-request review runs under: the configuration, the baseline and the
// statistics file of the protected base revision, read with git, and the head's changes to
// them, of which only tightenings apply before merge.
namespace marbleton::repo {

// What the run read from the checkout, as it would without a policy from the base.
struct CheckoutPolicy {
  // --config as typed, if given.
  std::optional<std::string> config_option;
  // The configuration file read (relative to the working directory, or --config), if any.
  std::optional<std::string> config_file;
  // --baseline and its entries, if given.
  std::optional<std::string> baseline_file;
  const report::Baseline* baseline = nullptr;
  // --stats-file, if given.
  std::optional<std::string> stats_file;
};

// What the base revision puts in force, where the pull request changes it; each field is set
// only where the base's differs from the checkout's.
struct BasePolicy {
  std::optional<config::TessalineConfig> config;
  std::optional<report::Baseline> baseline;
  // The base's statistics file: its text (none: the base has no such file) and its name in
  // messages ("REV:path").
  bool stats_replaced = false;
  std::optional<std::string> stats_text;
  std::string stats_name;
  config::GatePolicy report;
};

// Reads the base revision's policy files inside the repository (a file the working directory
// names outside it, or one git does not track, is the checkout's own) and compares them with
// the checkout's. The configuration at base is found as the checkout's is, from the working
// directory up to the repository top, in the base's tree. `base` is resolved once, as git
// resolves it; a file that is a symbolic link there is followed to its target inside the
// repository. Errors name the file as "REV:path".
Result<BasePolicy> read_base_policy(const std::string& base, const CheckoutPolicy& checkout,
                                    const config::DefaultSeverity& defaults,
                                    const sys::ProcessRunner& run);

}  // namespace marbleton::repo
