#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "report/records.h"

// The machine-readable forms that CI systems read (SARIF 2.1.0, GitHub workflow commands) and
// the baseline file, all built from findings placed in a file. Pure: text and records in, text
// out; reading and writing files is the caller's business.
namespace marbleton::report {

// A finding at its place. `path` is the file as reports show it ('/' separators, relative to the
// working directory or the repository top), empty for SQL given on the command line.
struct LocatedFinding {
  std::string path;
  Finding finding;
  // Stays the same when lines around the finding's statement change: see `locate_findings`.
  std::string fingerprint;
  // The fingerprint of the first baseline files (version 1), which they still match by.
  std::string legacy_fingerprint{};
  // One per location of the finding (as `finding_locations` lists them, or one for a finding
  // with no place), each from the statement of that location; the first is `fingerprint`.
  std::vector<std::string> location_fingerprints{};
};

// The fingerprint of location `k` of `located`.
std::string location_fingerprint(const LocatedFinding& located, std::size_t k);

// The hash of the normalised text of the statement holding a position.
using StatementHash = std::function<std::uint64_t(Position)>;

// `path` as a location: leading "./" components dropped.
std::string location_path(std::string_view path);

// Places `findings` of the file `path`, whose text is `sql`. A fingerprint hashes the rule id,
// the path and `statement_hash` of a location of the finding (the first for `fingerprint`, each
// for `location_fingerprints`), so that moving a statement,
// editing comments or changing another statement keeps it; a repeat of the same fingerprint in
// one file gets "/2", "/3" appended. The legacy fingerprint hashes the whitespace-collapsed text
// between the semicolons around the finding's position instead.
std::vector<LocatedFinding> locate_findings(std::string_view path, std::string_view sql,
                                            const std::vector<Finding>& findings,
                                            const StatementHash& statement_hash);

// One rule as SARIF's tool.driver.rules lists it.
struct RuleDescriptor {
  std::string id;
  std::string short_description;
  std::string full_description;
  std::string help;
  Severity severity = Severity::unknown;
};

// "error", "warning", "note" or "none" (unknown).
const char* sarif_level(Severity severity);

// GitHub code scanning rejects a whole upload whose run has more results than this.
inline constexpr std::size_t kSarifMaxResults = 25000;

// `findings` most severe first (HIGH, MEDIUM, LOW, UNKNOWN), each severity in the given order:
// CI systems show only the first few of a long list.
std::vector<LocatedFinding> most_severe_first(std::vector<LocatedFinding> findings);

// Past the limit, each rule keeps up to this many of its first results before the most severe
// of the others fill the rest: thousands of one HIGH rule must not push every result of another
// rule out of the upload.
inline constexpr std::size_t kSarifResultsPerRule = 100;

// Which results of a list (each given by its rule id, in the order written: most severe first)
// are kept under `limit`: all when they fit; otherwise the first `per_rule` of every rule (the
// share lowered, for all rules alike, until the shares fit the limit), then the others in their
// order until the limit is reached. `per_rule` gives the share used (0 when the rules outnumber
// the limit).
struct KeptResults {
  std::vector<bool> kept;
  std::size_t per_rule = 0;
};
KeptResults kept_results(const std::vector<std::string_view>& rules, std::size_t limit,
                         std::size_t per_rule = kSarifResultsPerRule);

// A SARIF 2.1.0 log with one run of tool `marbleton` at `version`, pretty JSON with its final
// line feed. One result per location of each finding, most severe first, at most `max_results`
// results in all, chosen by `kept_results` (a finding may keep only some of its locations); when
// some are left out, the run's invocation says how many in a notification. Relative URIs are
// relative to
// `%SRCROOT%`, which the run declares as the repository top. Findings without a path have no
// location.
// `policy_notice`, when not empty, is one more warning notification of the run's invocation
// (the gate policy of a pull-request review), after the one about left-out results.
std::string write_sarif(const std::vector<LocatedFinding>& findings,
                        const std::vector<RuleDescriptor>& rules, std::string_view version,
                        std::size_t max_results = kSarifMaxResults,
                        std::string_view policy_notice = {});

// GitHub workflow command escaping: the message part, and a property value (which also
// escapes ':' and ',').
std::string escape_command_data(std::string_view text);
std::string escape_command_property(std::string_view text);

// One workflow command per finding ("::error file=...,line=...,col=...,title=RULE::message —
// why"), most severe first, each ending in a line feed; then one notice counting all of them by
// severity ("::notice title=marbleton::3 finding(s): 1 HIGH, 2 MEDIUM, 0 LOW, 0 UNKNOWN"),
// since GitHub shows only the first few annotations of each level. A file name that is not valid
// UTF-8 is written with "\xNN" escapes.
std::string render_github_commands(const std::vector<LocatedFinding>& findings);

// One line per location of every finding, "path:line:column: SEVERITY RULE_ID message", the form
// editors and grep read. The path is written as the annotations write it ("\xNN" for bytes that
// are not UTF-8), "-" for SQL given on the command line; control characters are escaped (line
// feeds and tabs in the path and the rule id too, as "\xNN") and a line break in a message
// becomes a space, so that each location stays one line.
std::string render_compact(const std::vector<LocatedFinding>& findings);

// One recorded finding of a baseline file.
struct BaselineEntry {
  std::string path;
  std::string rule_id;
  std::string fingerprint;
  // The version of the file that recorded it: a version 1 entry holds a legacy fingerprint, which
  // only a legacy fingerprint may match (for a lower-case statement the two hashes agree).
  int version = 2;

  auto operator<=>(const BaselineEntry&) const = default;
};
using Baseline = std::set<BaselineEntry>;

// A location as the baseline file records it: JSON holds only UTF-8, so a name that is not
// valid UTF-8 is written with "\xNN" escapes (which, unlike a lossy form, keeps names apart);
// other names unchanged.
std::string baseline_path(std::string_view location);

BaselineEntry baseline_entry(const LocatedFinding& located);

// One entry per location of `located`.
std::vector<BaselineEntry> baseline_entries(const LocatedFinding& located);

// What of `located` the baseline does not record: nothing when every location is recorded, by
// its fingerprint or, for the first location only, by the legacy fingerprint of a version 1
// entry; otherwise the finding with only the locations (and their fingerprints) not recorded,
// the first of them its position.
std::optional<LocatedFinding> baseline_remainder(const Baseline& baseline,
                                                 const LocatedFinding& located);

// True when `baseline` records `located` whole: see `baseline_remainder`.
bool baseline_holds(const Baseline& baseline, const LocatedFinding& located);

// The baseline file: {"version": 2, "findings": [{"path", "rule_id", "fingerprint"}, ...]},
// entries sorted and unique, pretty JSON with its final line feed.
std::string write_baseline(const std::vector<LocatedFinding>& findings);

// Reads a baseline file of version 2 or 1 (whose entries hold legacy fingerprints); fails with a
// description of what is wrong with it.
Result<Baseline> parse_baseline(std::string_view text);

// Removes from `explanation` the findings of `located` (its findings, placed) recorded in
// `baseline` (and from those partly recorded, the recorded locations), and the anti-patterns that
// carry a removed finding's message; a static summary and confidence are written again for the
// findings that remain.
void drop_baseline_findings(SqlExplanation& explanation, const std::vector<LocatedFinding>& located,
                            const Baseline& baseline);

}  // namespace marbleton::report
