#include "analyzer/suppress.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text/text.h"

namespace marbleton::analyzer {

namespace {

// The marker "marbleton: disable=", split at its colon: the colon is rare in SQL, so the search
// jumps from colon to colon and compares the words around it.
constexpr std::string_view kMarkerHead = "marbleton";
constexpr std::string_view kMarkerTail = " disable=";

// Rule ids compare as their upper-case forms do, which for ASCII is case-insensitive equality.
bool same_rule_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (text::lower_ascii_char(a[i]) != text::lower_ascii_char(b[i])) {
      return false;
    }
  }
  return true;
}

// The rule list of one marker: the rest of its line, cut at the first "*/", then at the first
// "--".
std::string_view rule_list(std::string_view rest) {
  const std::size_t close = rest.find("*/");
  if (close != std::string_view::npos) {
    rest = rest.substr(0, close);
  }
  const std::size_t dashes = rest.find("--");
  if (dashes != std::string_view::npos) {
    rest = rest.substr(0, dashes);
  }
  return rest;
}

// Marks the findings named by one rule list. The suppressed set is never built: only the ids of
// findings present can match, so each list item is compared with those directly.
void mark_listed(std::string_view list, const std::vector<report::Finding>& findings,
                 std::vector<bool>& suppressed) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = text::trim_chars(text::trim(list.substr(0, comma)), "*/;");
    if (!item.empty()) {
      for (std::size_t f = 0; f < findings.size(); ++f) {
        if (same_rule_id(item, findings[f].rule_id)) {
          suppressed[f] = true;
        }
      }
    }
    if (comma == std::string_view::npos) {
      return;
    }
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

void apply_suppressions(StaticAnalysis& analysis, std::string_view sql) {
  if (analysis.findings.empty()) {
    return;
  }
  std::vector<bool> suppressed(analysis.findings.size(), false);
  const std::size_t n = sql.size();
  std::size_t pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(sql.data() + pos, ':', n - pos);
    if (hit == nullptr) {
      break;
    }
    const auto colon = static_cast<std::size_t>(static_cast<const char*>(hit) - sql.data());
    pos = colon + 1;
    if (colon < kMarkerHead.size() ||
        !text::equals_ascii_ignoring_case(
            sql.substr(colon - kMarkerHead.size(), kMarkerHead.size()), kMarkerHead) ||
        !text::equals_ascii_ignoring_case(sql.substr(colon + 1, kMarkerTail.size()), kMarkerTail)) {
      continue;
    }
    // The list runs to the end of the marker's line; a carriage return that ends the line goes
    // with its line feed.
    const std::size_t list_start = colon + 1 + kMarkerTail.size();
    std::size_t line_end = sql.find('\n', list_start);
    std::size_t next_line = line_end + 1;
    if (line_end == std::string_view::npos) {
      line_end = n;
      next_line = n;
    } else if (line_end > list_start && sql[line_end - 1] == '\r') {
      --line_end;
    }
    mark_listed(rule_list(sql.substr(list_start, line_end - list_start)), analysis.findings,
                suppressed);
    // Only the first marker of a line counts.
    pos = next_line;
  }

  if (std::find(suppressed.begin(), suppressed.end(), true) == suppressed.end()) {
    return;
  }
  report::remove_findings(analysis.findings, analysis.anti_patterns,
                          [&](std::size_t f) { return suppressed[f]; });
}

report::SqlExplanation analyze_query(std::string_view sql, const AnalyzeOptions& options,
                                     const config::TessalineConfig& config) {
  StaticAnalysis analysis = analyze_sql(sql, options);
  apply_suppressions(analysis, sql);
  report::SqlExplanation explanation = static_explanation(std::move(analysis));
  apply_rule_controls(explanation, config);
  return explanation;
}

}  // namespace marbleton::analyzer
