// The baseline matcher: findings of a query placed in a file, against baseline entries of both
// versions, some taken from the findings themselves and some made up. What the baseline leaves
// of a finding is a part of it, none of whose locations it records; a legacy entry holds at most
// the first location; a baseline written from the findings holds them all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analyzer/locate.h"
#include "analyzer/rules.h"
#include "fuzz_support.h"
#include "report/ci.h"
#include "report/records.h"

namespace {

using namespace marbleton;

bool contains_v2(const report::Baseline& baseline, const report::LocatedFinding& located,
                 const std::string& fingerprint) {
  return baseline.contains(
      {report::baseline_path(located.path), located.finding.rule_id, fingerprint, 2});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  analyzer::Context options;
  options.dialect = static_cast<analyzer::Dialect>(input.ConsumeIntegralInRange(0, 2));
  options.analysis = analyzer::Analysis::precise;
  const std::string path = input.ConsumeRandomLengthString(32);
  const std::uint32_t picks = input.ConsumeIntegral<std::uint32_t>();
  const std::string made_up = input.ConsumeRandomLengthString(24);
  const std::string sql = input.ConsumeRemainingBytesAsString();

  const report::SqlExplanation explanation =
      analyzer::static_explanation(analyzer::analyze_sql(sql, options));
  const std::vector<report::LocatedFinding> located =
      analyzer::locate_findings(path, sql, explanation.findings);
  fuzz::require(located.size() == explanation.findings.size(), "every finding is placed");

  // Entries picked from the findings by the bits of `picks`, of either version, and one that
  // names nothing.
  report::Baseline baseline;
  std::size_t bit = 0;
  for (const report::LocatedFinding& one : located) {
    for (report::BaselineEntry entry : report::baseline_entries(one)) {
      if ((picks >> (bit++ % 32)) & 1U) {
        baseline.insert(std::move(entry));
      }
    }
    if ((picks >> (bit++ % 32)) & 1U) {
      baseline.insert(
          {report::baseline_path(one.path), one.finding.rule_id, one.legacy_fingerprint, 1});
    }
  }
  baseline.insert({path, "R", made_up, 2});

  for (const report::LocatedFinding& one : located) {
    const std::vector<report::Position> positions = report::finding_locations(one.finding);
    const std::size_t count = std::max<std::size_t>(one.location_fingerprints.size(), 1);
    fuzz::require(positions.empty() || positions.size() == count, "a fingerprint per location");
    const auto rest = report::baseline_remainder(baseline, one);
    const bool legacy = baseline.contains(
        {report::baseline_path(one.path), one.finding.rule_id, one.legacy_fingerprint, 1});
    // Which locations stay, by their own fingerprints: a legacy entry covers the first only.
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string print = report::location_fingerprint(one, k);
      if (!(k == 0 && legacy) && !contains_v2(baseline, one, print)) {
        expected.push_back(print);
      }
    }
    fuzz::require(rest.has_value() == !expected.empty(),
                  "a finding is held whole exactly when every location is recorded");
    fuzz::require(report::baseline_holds(baseline, one) == !rest.has_value(),
                  "held and remainder agree");
    if (!rest) {
      continue;
    }
    fuzz::require(rest->location_fingerprints == expected,
                  "the remainder keeps the unrecorded locations, in order");
    fuzz::require(rest->finding.rule_id == one.finding.rule_id &&
                      rest->finding.severity == one.finding.severity,
                  "the remainder is the same finding");
    const std::vector<report::Position> kept = report::finding_locations(rest->finding);
    for (const report::Position& at : kept) {
      fuzz::require(std::find(positions.begin(), positions.end(), at) != positions.end(),
                    "the remainder's locations are the finding's");
    }
    fuzz::require(rest->fingerprint == rest->location_fingerprints.front(),
                  "the remainder's fingerprint is its first location's");
    if (!kept.empty()) {
      fuzz::require(rest->finding.position == kept.front(),
                    "the remainder's position is its first location");
    }
    // Nothing of a remainder is recorded, except what a legacy entry matches by the finding's
    // first statement, which a remainder that lost its first location no longer starts with.
    for (const std::string& print : rest->location_fingerprints) {
      fuzz::require(!contains_v2(baseline, one, print), "no remaining location is recorded");
    }
  }

  // A baseline written from the findings, read back, holds every one of them whole; with no
  // entry at all, every finding is left whole.
  const auto written = report::parse_baseline(report::write_baseline(located));
  fuzz::require(written.has_value(), "a written baseline reads back");
  for (const report::LocatedFinding& one : located) {
    fuzz::require(report::baseline_holds(*written, one), "a written baseline holds its findings");
    const auto whole = report::baseline_remainder(report::Baseline{}, one);
    fuzz::require(whole.has_value() && whole->location_fingerprints == one.location_fingerprints,
                  "an empty baseline holds nothing");
  }
  return 0;
}
