// pr-review's comparison of one file at its two revisions: both texts through the precise rules,
// placed in the file, compared. The rule lists split the rule ids; what is annotated is found at
// head, and for a rule the base had too only where the base had no such statement; a HIGH
// finding at a statement the base lacked, or a file that became HIGH, counts; a file compared with
// itself has nothing new.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analyzer/locate.h"
#include "analyzer/rules.h"
#include "fuzz_support.h"
#include "repo/pr_review.h"
#include "report/ci.h"
#include "report/records.h"

namespace {

using namespace marbleton;

std::vector<report::LocatedFinding> placed(const std::string& sql,
                                           const analyzer::Context& options) {
  const report::SqlExplanation explanation =
      analyzer::static_explanation(analyzer::analyze_sql(sql, options));
  return analyzer::locate_findings("migrations/001.sql", sql, explanation.findings);
}

std::set<std::string> fingerprints(const std::vector<report::LocatedFinding>& located) {
  std::set<std::string> out;
  for (const report::LocatedFinding& one : located) {
    const std::size_t count = std::max<std::size_t>(one.location_fingerprints.size(), 1);
    for (std::size_t k = 0; k < count; ++k) {
      out.insert(report::location_fingerprint(one, k));
    }
  }
  return out;
}

std::set<std::string> ids(const std::vector<report::LocatedFinding>& located) {
  std::set<std::string> out;
  for (const report::LocatedFinding& one : located) {
    out.insert(one.finding.rule_id);
  }
  return out;
}

void check(const std::vector<report::LocatedFinding>& base,
           const std::vector<report::LocatedFinding>& head) {
  const std::set<std::string> base_prints = fingerprints(base);
  const repo::FileComparison compared = repo::compare_revisions(base, head, base_prints);

  const std::set<std::string> base_ids = ids(base);
  const std::set<std::string> head_ids = ids(head);
  std::set<std::string> all;
  for (const auto* list :
       {&compared.new_issues, &compared.resolved_issues, &compared.persistent_risk_factors}) {
    fuzz::require(std::is_sorted(list->begin(), list->end()), "rule lists are sorted");
    for (const std::string& id : *list) {
      fuzz::require(all.insert(id).second, "each rule id is in one list, once");
    }
  }
  std::set<std::string> either = base_ids;
  either.insert(head_ids.begin(), head_ids.end());
  fuzz::require(all == either, "the lists hold the rule ids of both revisions");
  for (const std::string& id : compared.new_issues) {
    fuzz::require(head_ids.contains(id) && !base_ids.contains(id), "a new rule is new");
  }

  bool fresh_high = false;
  for (const report::LocatedFinding& one : head) {
    const std::size_t count = std::max<std::size_t>(one.location_fingerprints.size(), 1);
    for (std::size_t k = 0; k < count; ++k) {
      if (one.finding.severity == report::Severity::high &&
          !base_prints.contains(report::location_fingerprint(one, k))) {
        fresh_high = true;
      }
    }
  }
  const bool became_high =
      compared.base_risk != report::Severity::high && compared.head_risk == report::Severity::high;
  fuzz::require(compared.new_high_risk == (fresh_high || became_high),
                "a new HIGH statement or a file that became HIGH counts, nothing else");

  const std::set<std::string> head_prints = fingerprints(head);
  for (const report::LocatedFinding& one : compared.new_locations) {
    fuzz::require(head_ids.contains(one.finding.rule_id), "an annotation is of a head finding");
    const bool new_rule = std::binary_search(compared.new_issues.begin(), compared.new_issues.end(),
                                             one.finding.rule_id);
    for (const std::string& print : one.location_fingerprints) {
      fuzz::require(head_prints.contains(print), "an annotated place is a head place");
      fuzz::require(new_rule || !base_prints.contains(print),
                    "a rule the base had is annotated only at statements the base lacked");
    }
    fuzz::require(
        !report::finding_locations(one.finding).empty() || one.location_fingerprints.size() <= 1,
        "an annotation has its places");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  analyzer::Context options;
  options.dialect = static_cast<analyzer::Dialect>(input.ConsumeIntegralInRange(0, 2));
  options.analysis = analyzer::Analysis::precise;
  const std::string base_sql = input.ConsumeRandomLengthString(4096);
  const bool appended = input.ConsumeBool();
  const std::string rest = input.ConsumeRemainingBytesAsString();
  // Often the head is the base with something added, as most pull requests are.
  const std::string head_sql = appended ? base_sql + rest : rest;

  const std::vector<report::LocatedFinding> base = placed(base_sql, options);
  const std::vector<report::LocatedFinding> head = placed(head_sql, options);
  check(base, head);
  check(head, base);

  const repo::FileComparison same = repo::compare_revisions(head, head, fingerprints(head));
  fuzz::require(same.new_issues.empty() && same.resolved_issues.empty() &&
                    same.new_locations.empty() && !same.new_high_risk,
                "a file compared with itself has nothing new");
  return 0;
}
