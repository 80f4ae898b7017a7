// SARIF past the code-scanning limit, with many findings of few rules and a small limit: the log
// must hold exactly the limit's number of results (or all when they fit), most severe first;
// every rule keeps a prefix of its own results, at least as many as the share every rule gets
// (up to 100, lowered for all alike until the shares fit), or all of them; the notification
// counts what was left out; and the log stays JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "report/ci.h"

namespace {

using namespace marbleton;

int rank_of(const std::string& level) {
  if (level == "error") {
    return 3;
  }
  if (level == "warning") {
    return 2;
  }
  return level == "note" ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 150);
  const std::size_t rules = input.ConsumeIntegralInRange<std::size_t>(1, 6);
  std::vector<report::LocatedFinding> findings;
  // Each result's rule and its index among that rule's results, in the order written.
  std::map<std::string, std::vector<std::string>> written;
  std::size_t total = 0;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    report::LocatedFinding located;
    located.path = "q" + std::to_string(i % 3) + ".sql";
    located.finding.rule_id =
        "RULE_" + std::to_string(input.ConsumeIntegralInRange<std::size_t>(0, rules - 1));
    // One rule, one severity, as the rule table gives it.
    located.finding.severity =
        fuzz::severity_of(static_cast<std::uint8_t>(located.finding.rule_id.back()));
    located.finding.message = "m";
    const std::size_t places = input.ConsumeIntegralInRange<std::size_t>(0, 30);
    for (std::size_t k = 0; k < places; ++k) {
      located.finding.locations.push_back({k + 1, 1});
    }
    const std::size_t shown = std::max<std::size_t>(places, 1);
    located.fingerprint = "f" + std::to_string(i);
    for (std::size_t k = 0; k < shown; ++k) {
      located.location_fingerprints.push_back("f" + std::to_string(i) + "@" + std::to_string(k));
    }
    total += shown;
    findings.push_back(std::move(located));
  }
  for (const report::LocatedFinding& located : report::most_severe_first(findings)) {
    for (const std::string& fingerprint : located.location_fingerprints) {
      written[located.finding.rule_id].push_back(fingerprint);
    }
  }

  const std::string sarif = report::write_sarif(findings, {}, "0.0.0", limit);
  const auto log = nlohmann::json::parse(sarif, nullptr, false);
  fuzz::require(!log.is_discarded(), "SARIF parses as JSON");
  const auto& run = log["runs"][0];
  const auto& results = run["results"];
  const std::size_t kept = std::min(total, limit);
  fuzz::require(results.size() == kept, "the limit's number of results, or all");

  std::map<std::string, std::vector<std::string>> got;
  int last_rank = 3;
  for (const auto& result : results) {
    const int rank = rank_of(result["level"].get<std::string>());
    fuzz::require(rank <= last_rank, "most severe first");
    last_rank = rank;
    got[result["ruleId"].get<std::string>()].push_back(
        result["partialFingerprints"]["marbleton/v1"].get<std::string>());
  }
  // The share: the largest up to 100 whose reservations fit the limit.
  std::size_t share = 0;
  if (total > limit) {
    for (std::size_t s = 100; s > 0; --s) {
      std::size_t reserved = 0;
      for (const auto& [rule, list] : written) {
        reserved += std::min(list.size(), s);
      }
      if (reserved <= limit) {
        share = s;
        break;
      }
    }
  }
  for (const auto& [rule, list] : written) {
    const std::vector<std::string>& mine = got[rule];
    fuzz::require(mine.size() <= list.size(), "no result twice");
    fuzz::require(std::equal(mine.begin(), mine.end(), list.begin()),
                  "a rule keeps the first of its results, in order");
    if (total > limit) {
      fuzz::require(mine.size() >= std::min(list.size(), share), "every rule keeps its share");
    }
  }
  const bool noted = run.contains("invocations");
  fuzz::require(noted == (total > limit), "a notification exactly when results were left out");
  if (noted) {
    const std::string message =
        run["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"];
    fuzz::require(message.starts_with(std::to_string(total - kept) + " of " +
                                      std::to_string(total) + " results left out"),
                  "the notification counts what was left out");
  }
  return 0;
}
