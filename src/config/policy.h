#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "error/error.h"
#include "level/level.h"

// The gate's policy when a pull request proposes a new one. A gate that read its configuration
// from the pull request under review would let the pull request relax the gate that judges it,
// so the protected base revision's policy is in force: a change that only makes the gate
// stricter applies at once, and every other change waits until it is merged. Pure: texts in,
// configurations and change lists out; where the texts come from is the caller's business.
namespace marbleton::config {

// Which way a change moves the gate.
enum class Direction { tightens, loosens, neither };

// "tightens", "loosens", "neither".
const char* direction_name(Direction direction);

// How a row of the direction table judges a change of its key from the base's value to the
// head's (an absent key has the value the program gives it when absent).
enum class Judge {
  // No change tightens: the key changes what is read or how (the dialect, the analysis, the
  // file pattern), or nothing the gate counts. Every change waits.
  never,
  // A level ("low", "medium", "high"; anything else is no level): a lower one tightens, a level
  // where there was none tightens.
  lower_level_tightens,
  // A boolean that is true when absent: true keeps findings, false drops them.
  true_tightens,
  // A severity override: a higher severity tightens, a lower one loosens.
  higher_severity_tightens,
  // A list of exemptions: an entry removed tightens, an entry added loosens.
  fewer_entries_tightens,
  // A table whose own keys have rows; it is not compared as a whole.
  container,
};

struct DirectionRow {
  // A dotted configuration key; "*" stands for any one rule id. Two rows name the files that
  // sit beside the configuration: "baseline" (its entries) and "stats_file" (its content).
  std::string_view key;
  Judge judge;
};

// The row of `key` ("rules.SELECT_STAR.enabled" matches "rules.*.enabled"), if any.
const DirectionRow* direction_row(std::string_view key);

// The severity a rule's findings have when no control overrides it; none for a rule the
// catalogue does not hold.
using DefaultSeverity = std::function<std::optional<level::Level>(std::string_view rule_id)>;

// One difference between the base's policy and the head's.
struct PolicyChange {
  // The file, as reports show it (relative to the repository top).
  std::string file;
  // What changed: "dialect: \"postgres\" -> unset", "2 recorded finding(s) added", "changed".
  std::string change;
  Direction direction = Direction::neither;
  // Only a tightening applies before the pull request is merged.
  bool applied = false;
};

// "{file}: {change}: {verdict}", the verdict "tightens the gate, applied", "loosens the gate,
// held until merge" or "held until merge".
std::string describe_change(const PolicyChange& change);

// The policy a pull-request review ran under, as its report shows it.
struct GatePolicy {
  // The revision whose policy is in force.
  std::string base;
  // Read from the checkout on request, as before there was a policy from the base.
  bool from_checkout = false;
  std::vector<PolicyChange> changes;

  // True when there is nothing to say: the base's policy and the head's are the same.
  bool empty() const { return !from_checkout && changes.empty(); }
};

// The report's lines about the policy: one per change, or the one that says the checkout's
// policy was used. Empty when there is nothing to say.
std::vector<std::string> gate_policy_lines(const GatePolicy& policy);

// The one-line summary for the CI log: "Gate policy: 3 change(s), 2 held until merge", or
// "Gate policy: from the checkout (--trust-head-config)".
std::string gate_policy_summary(const GatePolicy& policy);

// The configuration in force for a pull request and how the head's differs from it.
struct MergedConfig {
  TessalineConfig config;
  // Every key set differently, in key order; `file` names the head's file.
  std::vector<PolicyChange> changes;
};

// Compares the base's configuration text with the head's (none: no file there) key by key. The
// result is the base's configuration with each tightening of the head's applied; every other
// change keeps the base's value. Keys the reader ignores are not compared. `file` labels the
// changes. Fails as parse_config does, for either text (the caller names the file).
Result<MergedConfig> merge_config_policy(std::optional<std::string_view> base,
                                         std::optional<std::string_view> head,
                                         const std::string& file, const DefaultSeverity& defaults);

// The direction of an entry added to ("added") or removed from the baseline.
Direction baseline_entry_direction(bool added);

}  // namespace marbleton::config
