// The baseline file read by --baseline: any text must be either read or refused with a message,
// and a baseline that was read must come back the same after being written out and read again
// (what --write-baseline records is what the next run leaves out).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "report/ci.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto baseline = report::parse_baseline(text);
  if (!baseline) {
    fuzz::require(!baseline.error().message.empty(), "a refusal says what is wrong");
    return 0;
  }
  std::vector<report::LocatedFinding> findings;
  for (const report::BaselineEntry& entry : *baseline) {
    report::LocatedFinding located;
    located.path = entry.path;
    located.finding.rule_id = entry.rule_id;
    located.fingerprint = entry.fingerprint;
    findings.push_back(located);
  }
  const std::string written = report::write_baseline(findings);
  fuzz::require(written.ends_with("\n"), "the written baseline ends its last line");
  const auto again = report::parse_baseline(written);
  fuzz::require(again.has_value(), "a written baseline reads back");
  // Written entries are of the current version, whatever version the file read was.
  report::Baseline expected;
  for (report::BaselineEntry entry : *baseline) {
    entry.version = report::BaselineEntry{}.version;
    expected.insert(std::move(entry));
  }
  fuzz::require(*again == expected, "a written baseline reads back to the same entries");
  fuzz::require(report::write_baseline(findings) == written, "writing is deterministic");
  return 0;
}
