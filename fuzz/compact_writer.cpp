// The compact form (`--format compact`), written from hostile findings: a file name or a rule id
// from the repository or a model may hold line feeds, tabs, carriage returns, escape sequences,
// C1 and bidirectional controls and invalid UTF-8. Each location must stay one line of the form
// "path:line:column: SEVERITY RULE message", its path as the escaped name, and nothing a terminal
// acts on may be left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "report/ci.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace {

using namespace marbleton;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<report::LocatedFinding> findings;
  std::vector<std::string> expected_heads;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    report::LocatedFinding located;
    located.path = input.ConsumeRandomLengthString(64);
    located.finding.rule_id = input.ConsumeRandomLengthString(24);
    located.finding.severity = fuzz::severity_of(input.ConsumeIntegral<std::uint8_t>());
    located.finding.message = input.ConsumeRandomLengthString(64);
    located.finding.position = {input.ConsumeIntegralInRange<std::size_t>(0, 1000),
                                input.ConsumeIntegralInRange<std::size_t>(0, 1000)};
    const std::size_t places = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t k = 0; k < places; ++k) {
      located.finding.locations.push_back({input.ConsumeIntegralInRange<std::size_t>(1, 1000),
                                           input.ConsumeIntegralInRange<std::size_t>(1, 1000)});
    }
    const std::size_t shown =
        std::max<std::size_t>(report::finding_locations(located.finding).size(), 1);
    const std::string path =
        located.path.empty() ? std::string("-")
                             : text::escape_line_controls(text::escape_invalid_utf8(located.path));
    for (std::size_t k = 0; k < shown; ++k) {
      expected_heads.push_back(path + ":");
    }
    findings.push_back(std::move(located));
  }

  const std::string compact = report::render_compact(findings);
  fuzz::require(compact.empty() || compact.back() == '\n', "every line ends with a line feed");
  const std::vector<std::string_view> lines = lines_of(compact);
  fuzz::require(lines.size() == expected_heads.size(), "one line per location");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    fuzz::require(lines[i].starts_with(expected_heads[i]),
                  "each line starts with its escaped path");
    const std::string_view rest = lines[i].substr(expected_heads[i].size());
    fuzz::require(!rest.empty() && rest.front() >= '1' && rest.front() <= '9',
                  "the path is followed by the line");
    fuzz::require(lines[i].find('\t') == std::string_view::npos, "no tab splits the fields");
  }
  fuzz::require(!text::has_terminal_controls(compact), "nothing a terminal acts on is left");
  if (text::is_valid_utf8(compact)) {
    fuzz::require(text::escape_terminal_controls(compact) == compact, "escaping changes nothing");
  }
  return 0;
}
