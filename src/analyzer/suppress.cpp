#include "analyzer/suppress.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sql/lexer.h"
#include "sql/query.h"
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

// A byte range [begin, end) of the text in which markers count. A marker's rule list ends at
// `end` as well as at the end of its line.
struct Region {
  std::size_t begin;
  std::size_t end;
};

// Where markers count. The text analysis reads the query as text: anywhere. The precise analysis
// reads it through the lexer, so only in what the lexer reads as a comment ("--", "/* */") or a
// template comment ("{# #}"); text in a string literal or a quoted name is the query's data, and
// a marker there would let a value silence the statement after it. The closing "*/" or "#}" is
// left out of a comment's region, so it ends the rule list.
// `reading` is how the dialect reads the file: under the postgres dialect a file psql runs is
// lexed as the server reads it (its text has the file's length, so the offsets are the file's).
std::vector<Region> marker_regions(std::string_view sql, Analysis kind,
                                   const sql::FileReading& reading) {
  if (kind != Analysis::precise) {
    return {{0, sql.size()}};
  }
  std::vector<Region> regions;
  sql::TokenStream stream(reading.text(), reading.quoting());
  sql::Token token{};
  while (stream.next(token)) {
    std::string_view body = token.text;
    if (token.kind == sql::TokenKind::comment) {
      if (body.starts_with("/*") && body.size() >= 4 && body.ends_with("*/")) {
        body.remove_suffix(2);
      }
    } else if (token.kind == sql::TokenKind::template_block && body.starts_with("{#")) {
      if (body.size() >= 4 && body.ends_with("#}")) {
        body.remove_suffix(2);
      }
    } else {
      continue;
    }
    regions.push_back({token.offset, token.offset + body.size()});
  }
  return regions;
}

// The well-formed markers of `sql` standing wholly inside `regions` (in text order), the first
// of each line only.
std::vector<Marker> find_markers(std::string_view sql, const std::vector<Region>& regions) {
  std::vector<Marker> markers;
  // Where the line after the last marker starts: only the first marker of a line counts, also
  // when a line holds several regions.
  std::size_t next_line = 0;
  for (const Region& region : regions) {
    const std::size_t n = region.end;
    std::size_t pos = std::max(region.begin, next_line);
    while (pos < n) {
      const void* hit = std::memchr(sql.data() + pos, ':', n - pos);
      if (hit == nullptr) {
        break;
      }
      const auto colon = static_cast<std::size_t>(static_cast<const char*>(hit) - sql.data());
      pos = colon + 1;
      if (colon < region.begin + kMarkerHead.size() ||
          !text::equals_ascii_ignoring_case(
              sql.substr(colon - kMarkerHead.size(), kMarkerHead.size()), kMarkerHead)) {
        continue;
      }
      const std::string_view after = sql.substr(colon + 1, n - colon - 1);
      const MarkerForm* form = nullptr;
      for (const MarkerForm& candidate : kForms) {
        if (text::equals_ascii_ignoring_case(after.substr(0, candidate.tail.size()),
                                             candidate.tail)) {
          form = &candidate;
          break;
        }
      }
      if (form == nullptr) {
        continue;
      }
      // The list runs to the end of the marker's line (or of its region); a carriage return that
      // ends the line goes with its line feed.
      const std::size_t list_start = colon + 1 + form->tail.size();
      std::size_t line_end = sql.find('\n', list_start);
      next_line = line_end == std::string_view::npos ? sql.size() : line_end + 1;
      if (line_end == std::string_view::npos || line_end > n) {
        line_end = n;
      } else if (line_end > list_start && sql[line_end - 1] == '\r') {
        --line_end;
      }
      markers.push_back({form->scope, colon - kMarkerHead.size(),
                         rule_list(sql.substr(list_start, line_end - list_start))});
      pos = next_line;
    }
  }
  return markers;
}

// The statements a per-statement marker may name: those holding more than template comments,
// which the markers read as comments, by index into the statements.
std::vector<std::size_t> markable_statements(const std::vector<sql::StatementSpan>& spans) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].code_offset < spans[i].end_offset) {
      out.push_back(i);
    }
  }
  return out;
}

// The statement a per-statement marker silences, or nullopt. Found by a binary search over the
// statements, so that a file of many marked statements costs little more than its length. A
// statement starts at its first token that is no comment and no template comment.
std::optional<std::size_t> marked_statement(const std::vector<sql::StatementSpan>& spans,
                                            const std::vector<std::size_t>& markable,
                                            std::string_view sql, const Marker& marker) {
  if (marker.scope == Scope::next_statement) {
    const auto next = std::upper_bound(
        markable.begin(), markable.end(), marker.offset,
        [&](std::size_t offset, std::size_t i) { return offset < spans[i].code_offset; });
    if (next == markable.end()) {
      return std::nullopt;
    }
    return *next;
  }
  // The statement it stands in; else the one whose ';' ends earlier on the marker's line. The
  // statements do not overlap, so the first that ends after the marker is the only one that may
  // hold it, and the one before it ended last before the marker.
  const auto after = std::upper_bound(
      markable.begin(), markable.end(), marker.offset,
      [&](std::size_t offset, std::size_t i) { return offset < spans[i].end_offset; });
  if (after != markable.end() && spans[*after].code_offset <= marker.offset) {
    return *after;
  }
  if (after == markable.begin()) {
    return std::nullopt;
  }
  const std::size_t before = *(after - 1);
  // Only the first marker of a line counts, so this looks back over each line once at most.
  const std::size_t end = spans[before].end_offset;
  if (std::memchr(sql.data() + end, '\n', marker.offset - end) == nullptr) {
    return before;
  }
  return std::nullopt;
}

bool is_known_rule(std::string_view id) {
  const auto& rules = rule_catalogue();
  return std::any_of(rules.begin(), rules.end(),
                     [&](const RuleInfo& rule) { return same_rule_id(id, rule.rule_id); });
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// A warning not yet placed: the byte offset of its marker's "marbleton".
struct PendingWarning {
  std::size_t offset;
  std::string message;
};

// The near misses inside `region`: "marbleton", then "disable" after a missing colon or other
// spacing, or a space around '='. Only a word "marbleton" counts, so names like my_marbleton_x
// do not. Every "marbleton" starts with an 'm' or an 'M': the region is searched for those two
// bytes with memchr, each search resumed only once the walk has passed its last find, instead of
// looking at every byte (this runs over every file reviewed).
void near_misses(std::string_view sql, Region region, std::vector<PendingWarning>& out) {
  const std::size_t n = region.end;
  const auto find_byte = [&](char byte, std::size_t from) {
    const void* hit = from < n ? std::memchr(sql.data() + from, byte, n - from) : nullptr;
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - sql.data());
  };
  std::size_t next_lower = find_byte('m', region.begin);
  std::size_t next_upper = find_byte('M', region.begin);
  while (true) {
    const std::size_t at = std::min(next_lower, next_upper);
    if (at == std::string_view::npos || at + kMarkerHead.size() > n) {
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
    const std::string_view rest = sql.substr(0, n);
    const std::size_t pos = at + kMarkerHead.size();
    if (rest.substr(pos, 1) == ":" &&
        std::any_of(std::begin(kForms), std::end(kForms), [&](const MarkerForm& form) {
          return text::equals_ascii_ignoring_case(rest.substr(pos + 1, form.tail.size()),
                                                  form.tail);
        })) {
      continue;
    }
    if (at > 0 &&
        (std::isalnum(static_cast<unsigned char>(sql[at - 1])) != 0 || sql[at - 1] == '_')) {
      continue;
    }
    std::size_t i = pos;
    if (i < n && rest[i] == ':') {
      ++i;
    }
    while (i < n && is_blank(rest[i])) {
      ++i;
    }
    constexpr std::string_view kDisable = "disable";
    if (!text::equals_ascii_ignoring_case(rest.substr(i, kDisable.size()), kDisable)) {
      continue;
    }
    i += kDisable.size();
    while (i < n && (std::isalpha(static_cast<unsigned char>(rest[i])) != 0 || rest[i] == '-')) {
      ++i;
    }
    while (i < n && is_blank(rest[i])) {
      ++i;
    }
    if (i < n && rest[i] == '=') {
      out.push_back(
          {at,
           "malformed suppression marker: write \"marbleton: disable=RULE\", "
           "\"marbleton: disable-next-statement=RULE\" or \"marbleton: disable-statement=RULE\""});
    }
  }
}

// The warnings of the well-formed markers in `regions` (every rule id they name must be a
// rule's) and of the near misses, by offset.
std::vector<PendingWarning> pending_warnings(std::string_view sql,
                                             const std::vector<Region>& regions) {
  std::vector<PendingWarning> pending;
  for (const Marker& marker : find_markers(sql, regions)) {
    for_each_item(marker.list, [&](std::string_view item) {
      if (!is_known_rule(item)) {
        pending.push_back(
            {marker.offset, "suppression marker names no rule: " + std::string(item)});
      }
    });
  }
  for (const Region& region : regions) {
    near_misses(sql, region, pending);
  }
  std::stable_sort(
      pending.begin(), pending.end(),
      [](const PendingWarning& a, const PendingWarning& b) { return a.offset < b.offset; });
  return pending;
}

}  // namespace

void apply_suppressions(StaticAnalysis& analysis, std::string_view sql, Analysis kind,
                        Dialect dialect) {
  if (analysis.findings.empty()) {
    return;
  }
  // Most queries hold no marker at all: the whole text is searched first, from colon to colon,
  // and the comments are read only when it holds one.
  const std::vector<Region> whole = {{0, sql.size()}};
  std::vector<Marker> markers = find_markers(sql, whole);
  if (markers.empty()) {
    return;
  }
  // The comments the markers stand in and the statements they name are read alike.
  std::optional<sql::FileReading> reading;
  if (kind == Analysis::precise) {
    reading.emplace(sql, statement_reading(dialect));
    markers = find_markers(sql, marker_regions(sql, kind, *reading));
    if (markers.empty()) {
      return;
    }
  }
  std::vector<bool> suppressed(analysis.findings.size(), false);
  // Per statement (precise analysis only): the statement index and the rule id silenced there.
  std::vector<std::pair<std::size_t, std::string_view>> per_statement;
  std::optional<std::vector<sql::StatementSpan>> spans;
  std::vector<std::size_t> markable;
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
      spans = sql::statement_spans(reading->text(), reading->quoting());
      markable = markable_statements(*spans);
    }
    if (const auto statement = marked_statement(*spans, markable, sql, marker)) {
      for_each_item(marker.list,
                    [&](std::string_view item) { per_statement.emplace_back(*statement, item); });
    }
  }
  // A finding loses its locations in the statements that silence its rule; with none left, it
  // is suppressed. A query holds one finding per rule, so each finding gathers the statements
  // that silence its rule once, sorted, and looks each location's statement up in them.
  if (!per_statement.empty() && !spans->empty()) {
    std::vector<std::size_t> silencing;
    for (std::size_t f = 0; f < analysis.findings.size(); ++f) {
      report::Finding& finding = analysis.findings[f];
      if (suppressed[f]) {
        continue;
      }
      silencing.clear();
      for (const auto& [statement, item] : per_statement) {
        if (same_rule_id(item, finding.rule_id)) {
          silencing.push_back(statement);
        }
      }
      if (silencing.empty()) {
        continue;
      }
      std::sort(silencing.begin(), silencing.end());
      std::vector<report::Position> kept;
      bool dropped = false;
      for (const report::Position& at : report::finding_locations(finding)) {
        const std::size_t statement = sql::statement_at(*spans, {at.line, at.column});
        if (std::binary_search(silencing.begin(), silencing.end(), statement)) {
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

std::vector<MarkerWarning> marker_warnings(std::string_view sql, Analysis kind, Dialect dialect) {
  std::vector<PendingWarning> pending = pending_warnings(sql, {{0, sql.size()}});
  if (pending.empty()) {
    return {};
  }
  if (kind == Analysis::precise) {
    pending = pending_warnings(
        sql, marker_regions(sql, kind, sql::FileReading(sql, statement_reading(dialect))));
  }
  // Placed in one walk over the text, from each warning's offset to the next (they are sorted),
  // instead of counting lines from the start for each.
  std::vector<MarkerWarning> warnings;
  warnings.reserve(pending.size());
  text::LineColumnWalk walk(sql);
  for (PendingWarning& warning : pending) {
    const text::LineColumn place = walk.at(warning.offset);
    warnings.push_back({place.line, place.column, std::move(warning.message)});
  }
  return warnings;
}

std::string marker_warning_text(std::string_view where, std::string_view sql, Analysis kind,
                                Dialect dialect) {
  std::string out;
  for (const MarkerWarning& warning : marker_warnings(sql, kind, dialect)) {
    out += text::escape_line_controls(where) + ":" + std::to_string(warning.line) + ":" +
           std::to_string(warning.column) +
           ": warning: " + text::escape_terminal_controls(warning.message) + "\n";
  }
  return out;
}

report::SqlExplanation analyze_query(std::string_view sql, const Context& options) {
  StaticAnalysis analysis = analyze_sql(sql, options);
  apply_suppressions(analysis, sql, options.analysis, options.dialect);
  report::SqlExplanation explanation = static_explanation(std::move(analysis));
  apply_rule_controls(explanation, options.rule_controls);
  return explanation;
}

}  // namespace marbleton::analyzer
