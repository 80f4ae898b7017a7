#include "analyzer/suppress.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sql/statements.h"
#include "text/terminal.h"
#include "text/text.h"

namespace marbleton::analyzer {

namespace {

// A marker is "marbleton:", one space, a form and '=': the colon is rare in SQL, so the search
// jumps from colon to colon and compares the words around it.
constexpr std::string_view kMarkerHead = "marbleton";

enum class Scope { query, next_statement, this_statement };

struct MarkerForm {
  std::string_view tail;
  Scope scope;
};

// Longest first: "disable-statement=" must not be read as some other form.
constexpr MarkerForm kForms[] = {
    {" disable-next-statement=", Scope::next_statement},
    {" disable-statement=", Scope::this_statement},
    {" disable=", Scope::query},
};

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

// Calls `each` with every non-empty item of a rule list.
template <typename Each>
void for_each_item(std::string_view list, Each each) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = text::trim_chars(text::trim(list.substr(0, comma)), "*/;");
    if (!item.empty()) {
      each(item);
    }
    if (comma == std::string_view::npos) {
      return;
    }
    list.remove_prefix(comma + 1);
  }
}

struct Marker {
  Scope scope;
  // The byte offset of its "marbleton".
  std::size_t offset;
  std::string_view list;
};

// The well-formed markers of `sql`, the first of each line only.
std::vector<Marker> find_markers(std::string_view sql) {
  std::vector<Marker> markers;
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
            sql.substr(colon - kMarkerHead.size(), kMarkerHead.size()), kMarkerHead)) {
      continue;
    }
    const MarkerForm* form = nullptr;
    for (const MarkerForm& candidate : kForms) {
      if (text::equals_ascii_ignoring_case(sql.substr(colon + 1, candidate.tail.size()),
                                           candidate.tail)) {
        form = &candidate;
        break;
      }
    }
    if (form == nullptr) {
      continue;
    }
    // The list runs to the end of the marker's line; a carriage return that ends the line goes
    // with its line feed.
    const std::size_t list_start = colon + 1 + form->tail.size();
    std::size_t line_end = sql.find('\n', list_start);
    std::size_t next_line = line_end + 1;
    if (line_end == std::string_view::npos) {
      line_end = n;
      next_line = n;
    } else if (line_end > list_start && sql[line_end - 1] == '\r') {
      --line_end;
    }
    markers.push_back({form->scope, colon - kMarkerHead.size(),
                       rule_list(sql.substr(list_start, line_end - list_start))});
    // Only the first marker of a line counts.
    pos = next_line;
  }
  return markers;
}

// The statement a per-statement marker at `offset` silences, or nullopt.
std::optional<std::size_t> marked_statement(const std::vector<sql::StatementSpan>& spans,
                                            std::string_view sql, const Marker& marker) {
  if (marker.scope == Scope::next_statement) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (spans[i].start_offset > marker.offset) {
        return i;
      }
    }
    return std::nullopt;
  }
  // The statement it stands in; else the one whose ';' ends earlier on the marker's line.
  std::optional<std::size_t> before;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].start_offset <= marker.offset && marker.offset < spans[i].end_offset) {
      return i;
    }
    if (spans[i].end_offset <= marker.offset) {
      before = i;
    }
  }
  if (before &&
      sql.substr(spans[*before].end_offset, marker.offset - spans[*before].end_offset).find('\n') ==
          std::string_view::npos) {
    return before;
  }
  return std::nullopt;
}

// 1-based line and character column of a byte offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view sql, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < sql.size(); ++i) {
    const auto byte = static_cast<unsigned char>(sql[i]);
    if (sql[i] == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

bool is_known_rule(std::string_view id) {
  const auto& rules = rule_catalogue();
  return std::any_of(rules.begin(), rules.end(),
                     [&](const RuleInfo& rule) { return same_rule_id(id, rule.rule_id); });
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void apply_suppressions(StaticAnalysis& analysis, std::string_view sql, Analysis kind) {
  if (analysis.findings.empty()) {
    return;
  }
  const std::vector<Marker> markers = find_markers(sql);
  if (markers.empty()) {
    return;
  }
  std::vector<bool> suppressed(analysis.findings.size(), false);
  // Per statement (precise analysis only): the statement index and the rule id silenced there.
  std::vector<std::pair<std::size_t, std::string_view>> per_statement;
  std::optional<std::vector<sql::StatementSpan>> spans;
  for (const Marker& marker : markers) {
    if (marker.scope == Scope::query || kind != Analysis::precise) {
      for_each_item(marker.list, [&](std::string_view item) {
        for (std::size_t f = 0; f < analysis.findings.size(); ++f) {
          if (same_rule_id(item, analysis.findings[f].rule_id)) {
            suppressed[f] = true;
          }
        }
      });
      continue;
    }
    if (!spans) {
      spans = sql::statement_spans(sql);
    }
    if (const auto statement = marked_statement(*spans, sql, marker)) {
      for_each_item(marker.list,
                    [&](std::string_view item) { per_statement.emplace_back(*statement, item); });
    }
  }
  // A finding loses its locations in the statements that silence its rule; with none left, it
  // is suppressed.
  if (!per_statement.empty()) {
    for (std::size_t f = 0; f < analysis.findings.size(); ++f) {
      report::Finding& finding = analysis.findings[f];
      if (suppressed[f]) {
        continue;
      }
      std::vector<report::Position> kept;
      bool dropped = false;
      for (const report::Position& at : report::finding_locations(finding)) {
        const std::size_t statement = sql::statement_at(*spans, {at.line, at.column});
        const bool silenced =
            !spans->empty() &&
            std::any_of(per_statement.begin(), per_statement.end(), [&](const auto& entry) {
              return entry.first == statement && same_rule_id(entry.second, finding.rule_id);
            });
        if (silenced) {
          dropped = true;
        } else {
          kept.push_back(at);
        }
      }
      if (!dropped) {
        continue;
      }
      if (kept.empty()) {
        suppressed[f] = true;
      } else {
        finding.position = kept.front();
        finding.locations = std::move(kept);
      }
    }
  }

  if (std::find(suppressed.begin(), suppressed.end(), true) == suppressed.end()) {
    return;
  }
  report::remove_findings(analysis.findings, analysis.anti_patterns,
                          [&](std::size_t f) { return suppressed[f]; });
}

std::vector<MarkerWarning> marker_warnings(std::string_view sql) {
  std::vector<MarkerWarning> warnings;
  const auto warn = [&](std::size_t offset, std::string message) {
    const auto [line, column] = line_and_column(sql, offset);
    warnings.push_back({line, column, std::move(message)});
  };
  // The well-formed markers: every rule id they name must be a rule's.
  for (const Marker& marker : find_markers(sql)) {
    for_each_item(marker.list, [&](std::string_view item) {
      if (!is_known_rule(item)) {
        warn(marker.offset, "suppression marker names no rule: " + std::string(item));
      }
    });
  }
  // The near misses: "marbleton", then "disable" after a missing colon or other spacing, or a
  // space around '='. Only a word "marbleton" counts, so names like my_marbleton_x do not.
  // Every "marbleton" starts with an 'm' or an 'M': the text is searched for those two bytes
  // with memchr, each search resumed only once the walk has passed its last find, instead of
  // looking at every byte (this runs over every file reviewed).
  const auto find_byte = [&](char byte, std::size_t from) {
    const void* hit =
        from < sql.size() ? std::memchr(sql.data() + from, byte, sql.size() - from) : nullptr;
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - sql.data());
  };
  std::size_t next_lower = find_byte('m', 0);
  std::size_t next_upper = find_byte('M', 0);
  while (true) {
    const std::size_t at = std::min(next_lower, next_upper);
    if (at == std::string_view::npos || at + kMarkerHead.size() > sql.size()) {
      break;
    }
    if (at == next_lower) {
      next_lower = find_byte('m', at + 1);
    } else {
      next_upper = find_byte('M', at + 1);
    }
    if (!text::equals_ascii_ignoring_case(sql.substr(at, kMarkerHead.size()), kMarkerHead)) {
      continue;
    }
    const std::size_t pos = at + kMarkerHead.size();
    if (sql.substr(pos, 1) == ":" &&
        std::any_of(std::begin(kForms), std::end(kForms), [&](const MarkerForm& form) {
          return text::equals_ascii_ignoring_case(sql.substr(pos + 1, form.tail.size()), form.tail);
        })) {
      continue;
    }
    if (at > 0 &&
        (std::isalnum(static_cast<unsigned char>(sql[at - 1])) != 0 || sql[at - 1] == '_')) {
      continue;
    }
    std::size_t i = pos;
    if (i < sql.size() && sql[i] == ':') {
      ++i;
    }
    while (i < sql.size() && is_blank(sql[i])) {
      ++i;
    }
    constexpr std::string_view kDisable = "disable";
    if (!text::equals_ascii_ignoring_case(sql.substr(i, kDisable.size()), kDisable)) {
      continue;
    }
    i += kDisable.size();
    while (i < sql.size() &&
           (std::isalpha(static_cast<unsigned char>(sql[i])) != 0 || sql[i] == '-')) {
      ++i;
    }
    while (i < sql.size() && is_blank(sql[i])) {
      ++i;
    }
    if (i < sql.size() && sql[i] == '=') {
      warn(at,
           "malformed suppression marker: write \"marbleton: disable=RULE\", "
           "\"marbleton: disable-next-statement=RULE\" or \"marbleton: disable-statement=RULE\"");
    }
  }
  std::sort(warnings.begin(), warnings.end(), [](const MarkerWarning& a, const MarkerWarning& b) {
    return std::pair(a.line, a.column) < std::pair(b.line, b.column);
  });
  return warnings;
}

std::string marker_warning_text(std::string_view where, std::string_view sql) {
  std::string out;
  for (const MarkerWarning& warning : marker_warnings(sql)) {
    out += std::string(where) + ":" + std::to_string(warning.line) + ":" +
           std::to_string(warning.column) +
           ": warning: " + text::escape_terminal_controls(warning.message) + "\n";
  }
  return out;
}

report::SqlExplanation analyze_query(std::string_view sql, const AnalyzeOptions& options,
                                     const config::TessalineConfig& config) {
  StaticAnalysis analysis = analyze_sql(sql, options);
  apply_suppressions(analysis, sql, options.analysis);
  report::SqlExplanation explanation = static_explanation(std::move(analysis));
  apply_rule_controls(explanation, config);
  return explanation;
}

}  // namespace marbleton::analyzer
