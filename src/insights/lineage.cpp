#include "insights/lineage.h"

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <optional>

#include "sql/scan.h"
#include "text/text.h"

namespace marbleton::insights {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::string_view kListTrim = "(),;";

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// The white space of the CTE reader: ASCII only, without the vertical tab.
bool is_cte_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

constexpr std::string_view kCteSpace = " \t\n\f\r";

std::string_view skip_leading_whitespace(std::string_view text) {
  std::size_t pos = 0;
  std::size_t length = 0;
  while (pos < text.size() && text::whitespace_at(text, pos, length)) {
    pos += length;
  }
  return text.substr(pos);
}

// The first word of `text` (up to the first Unicode white space after any leading one).
std::string_view first_word(std::string_view text) {
  text = skip_leading_whitespace(text);
  std::size_t pos = 0;
  std::size_t length = 0;
  while (pos < text.size() && !text::whitespace_at(text, pos, length)) {
    ++pos;
  }
  return text.substr(0, pos);
}

// The ")" that closes the "(" at `open`, counting nested pairs; npos when it is never closed.
std::size_t find_matching_paren(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      --depth;
      if (depth == 0) {
        return i;
      }
    }
  }
  return kNpos;
}

// Answers "where is the first occurrence of the needle at or after `pos`" for a series of
// non-decreasing positions. Each answer is kept until the questions move past it, so a whole
// series scans the text about once instead of once per question.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  std::size_t next(std::size_t pos) {
    if (searched_ && pos >= from_ && (found_ == kNpos || found_ >= pos)) {
      return found_;
    }
    searched_ = true;
    from_ = pos;
    found_ = pos > text_.size() ? kNpos : text_.find(needle_, pos);
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = kNpos;
};

// The earliest occurrence of any of several needles at or after a non-decreasing position; the
// text's size when there is none.
class EarliestOf {
 public:
  EarliestOf(std::string_view text, std::initializer_list<std::string_view> needles)
      : size_(text.size()) {
    for (std::string_view needle : needles) {
      finders_.emplace_back(text, needle);
    }
  }

  std::size_t next(std::size_t pos) {
    std::size_t earliest = size_;
    for (ForwardFinder& finder : finders_) {
      earliest = std::min(earliest, finder.next(pos));
    }
    return earliest;
  }

 private:
  std::size_t size_;
  std::vector<ForwardFinder> finders_;
};

// Bounds what the report may hold beyond the query's own length. A rewritten identifier grows by
// the difference between its table's name and its alias; each join condition is charged in
// full, because conditions can overlap and copy the same text again. Ordinary queries stay far
// below the bound; a text crafted to make the report grow quadratically (a huge table name
// referenced a million times, or a run of joins whose conditions all reach the end of the text)
// is cut off there instead of exhausting memory. Once spent, identifiers stay as written and no
// further join condition is collected.
class GrowthBudget {
 public:
  explicit GrowthBudget(std::size_t bytes) : remaining_(bytes) {}

  bool take(std::size_t bytes) {
    if (bytes > remaining_) {
      remaining_ = 0;
      return false;
    }
    remaining_ -= bytes;
    return true;
  }

 private:
  std::size_t remaining_;
};

constexpr std::size_t kGrowthPerQueryByte = 8;
constexpr std::size_t kGrowthAllowance = std::size_t{1} << 20;

// build_alias_map of a query already lowered. Looks at most three words ahead of each "from" or
// "join", so it walks the words without listing them.
AliasMap alias_map_of_lowered(std::string_view lower) {
  static constexpr std::string_view kNotAnAlias[] = {"on",    "join",  "left",  "full",  "using",
                                                     "where", "right", "inner", "cross", "group",
                                                     "order", "limit", "having"};
  std::size_t pos = 0;
  std::deque<std::string_view> window;  // the current word and up to three after it
  auto fill = [&] {
    while (window.size() < 4) {
      const auto word = text::next_word(lower, pos);
      if (word.first == lower.size()) {
        return;
      }
      pos = word.second;
      window.push_back(
          text::trim_chars(lower.substr(word.first, word.second - word.first), kListTrim));
    }
  };
  AliasMap aliases;
  for (fill(); window.size() >= 2; window.pop_front(), fill()) {
    if (window[0] != "from" && window[0] != "join") {
      continue;
    }
    const std::string_view table = window[1];
    if (window.size() >= 3) {
      const std::string_view next = window[2];
      std::string_view alias = next;
      bool has_alias = true;
      if (next == "as" && window.size() >= 4) {
        alias = window[3];
      } else if (std::find(std::begin(kNotAnAlias), std::end(kNotAnAlias), next) !=
                 std::end(kNotAnAlias)) {
        has_alias = false;
      }
      if (has_alias) {
        aliases.insert_or_assign(std::string(alias), std::string(table));
      }
    }
    aliases.insert_or_assign(std::string(table), std::string(table));
  }
  return aliases;
}

std::string qualify(std::string_view text, const AliasMap& aliases, GrowthBudget* budget) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    if (!is_identifier_char(text[i])) {
      while (i < n && !is_identifier_char(text[i])) {
        ++i;
      }
      out.append(text.substr(start, i - start));
      continue;
    }
    while (i < n && is_identifier_char(text[i])) {
      ++i;
    }
    const std::string_view identifier = text.substr(start, i - start);
    const std::size_t dot = identifier.find('.');
    if (dot != kNpos) {
      const auto it = aliases.find(identifier.substr(0, dot));
      if (it != aliases.end()) {
        const std::string& table = it->second;
        const std::size_t growth = table.size() > dot ? table.size() - dot : 0;
        if (budget == nullptr || budget->take(growth)) {
          out.append(table);
          out.append(identifier.substr(dot));
          continue;
        }
      }
    }
    out.append(identifier);
  }
  return out;
}

ProjectionLineage projection_of(std::string_view piece, const AliasMap& aliases,
                                GrowthBudget& budget) {
  ProjectionLineage projection;
  std::string expression;
  const std::size_t as = text::lower_ascii(piece).rfind(" as ");
  if (as != kNpos) {
    projection.column = text::trim(piece.substr(as + 4));
    expression = text::trim(piece.substr(0, as));
  } else {
    const sql::Tokens words = sql::sql_tokens(piece);
    if (words.size() >= 2) {
      // The implicit alias form: an expression followed by its name.
      projection.column = words.back();
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) {
          expression.push_back(' ');
        }
        expression.append(words[i]);
      }
    } else {
      projection.column = piece;
      expression = piece;
    }
  }
  projection.source = qualify(expression, aliases, &budget);
  return projection;
}

// Calls `visit` with each projection of the select list in order. The projections are not
// kept: a select list of millions of columns would otherwise hold dozens of bytes per byte of
// query.
void for_each_projection(std::string_view query, std::string_view lower, const AliasMap& aliases,
                         GrowthBudget& budget, const ProjectionVisitor& visit) {
  const std::size_t select = lower.find("select");
  if (select == kNpos) {
    return;
  }
  const std::size_t list_start = select + 6;
  const std::size_t from = lower.find("from", list_start);
  if (from == kNpos) {
    return;
  }
  const std::string_view list = query.substr(list_start, from - list_start);
  // Commas inside parentheses belong to function calls; a stray ")" never drives the depth
  // below zero, so it cannot hide the commas after it.
  std::size_t depth = 0;
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (c == ',' && depth == 0) {
      visit(projection_of(text::trim(list.substr(piece_start, i - piece_start)), aliases, budget));
      piece_start = i + 1;
    }
  }
  const std::string_view last = text::trim(list.substr(piece_start));
  if (!last.empty()) {
    visit(projection_of(last, aliases, budget));
  }
}

std::vector<std::string> extract_filters(std::string_view query, std::string_view lower,
                                         const AliasMap& aliases, GrowthBudget& budget) {
  const std::size_t where = lower.find("where");
  if (where == kNpos) {
    return {};
  }
  const std::size_t start = where + 5;
  EarliestOf ends(lower, {"group by", "order by", "limit", "having"});
  const std::size_t end = ends.next(start);
  const std::string_view condition = text::trim(query.substr(start, end - start));
  if (condition.empty()) {
    return {};
  }
  return {qualify(condition, aliases, &budget)};
}

std::vector<std::string> extract_joins(std::string_view query, std::string_view lower,
                                       const AliasMap& aliases, GrowthBudget& budget) {
  std::vector<std::string> joins;
  // Every search below moves forward only, so each finder scans the text about once however
  // many joins there are.
  ForwardFinder join_finder(lower, "join ");
  ForwardFinder on_finder(lower, " on ");
  ForwardFinder using_finder(lower, " using ");
  EarliestOf ends(lower, {" join ", " where ", " group by ", " order by ", " limit ", " having "});
  std::size_t pos = 0;
  while (true) {
    const std::size_t join = join_finder.next(pos);
    if (join == kNpos) {
      break;
    }
    // The ON search looks at the whole rest of the text: a join without its own ON takes the
    // next one found further on.
    std::size_t start = kNpos;
    bool qualified = true;
    if (const std::size_t on = on_finder.next(join); on != kNpos) {
      start = on + 4;
    } else if (const std::size_t using_ = using_finder.next(join); using_ != kNpos) {
      start = using_ + 7;
      qualified = false;
    }
    if (start == kNpos) {
      pos = join + 6;
      continue;
    }
    const std::size_t end = ends.next(start);
    const std::string_view condition = text::trim(query.substr(start, end - start));
    if (!condition.empty()) {
      if (!budget.take(condition.size())) {
        break;
      }
      joins.push_back(qualified ? qualify(condition, aliases, &budget) : std::string(condition));
    }
    pos = start;
  }
  return joins;
}

// Writes the `lineage` report as its parts arrive: the projections one by one, then the
// filters and joins. Text goes to `write` in pieces of about kChunk bytes, so the whole report
// is never held.
class LineageWriter {
 public:
  LineageWriter(std::string_view path, const std::optional<std::string>& column,
                const TextSink& write)
      : column_(column), write_(write) {
    if (column) {
      wanted_ = text::lower_ascii(*column);
    }
    out_.append(path);
    out_.append("\nProjections:\n");
  }

  void add_projection(const ProjectionLineage& projection) {
    if (wanted_ && text::lower_ascii(projection.column) != *wanted_) {
      return;
    }
    shown_ = true;
    out_.append(projection.column);
    out_.push_back('\n');
    out_.append(kBranch);
    out_.append(projection.source);
    out_.push_back('\n');
    if (out_.size() >= kChunk) {
      flush();
    }
  }

  void finish(const std::vector<std::string>& filters, const std::vector<std::string>& joins) {
    if (!shown_) {
      out_.append(column_ ? "No lineage found for column: " + *column_ + "\n" : "none\n");
    }
    append_section("Filters:\n", filters);
    append_section("Joins:\n", joins);
    flush();
  }

 private:
  // " └─ " (U+2514, U+2500) in UTF-8.
  static constexpr std::string_view kBranch = " \xE2\x94\x94\xE2\x94\x80 ";
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  void append_section(std::string_view title, const std::vector<std::string>& items) {
    if (items.empty()) {
      return;
    }
    out_.append(title);
    for (const std::string& item : items) {
      out_.append(kBranch);
      out_.append(item);
      out_.push_back('\n');
      if (out_.size() >= kChunk) {
        flush();
      }
    }
  }

  void flush() {
    if (!out_.empty()) {
      write_(out_);
      out_.clear();
    }
  }

  const std::optional<std::string>& column_;
  const TextSink& write_;
  std::optional<std::string> wanted_;
  bool shown_ = false;
  std::string out_;
};

}  // namespace

std::string_view strip_leading_noise(std::string_view sql) {
  struct Block {
    std::string_view open;
    std::string_view close;
  };
  constexpr Block kBlocks[] = {{"{{", "}}"}, {"{%", "%}"}, {"--", "\n"}, {"/*", "*/"}};
  std::string_view rest = skip_leading_whitespace(sql);
  while (rest.size() >= 2) {
    const auto block = std::find_if(std::begin(kBlocks), std::end(kBlocks),
                                    [&](const Block& b) { return rest.starts_with(b.open); });
    if (block == std::end(kBlocks)) {
      break;
    }
    const std::size_t close = rest.find(block->close);
    if (close == kNpos) {
      break;
    }
    rest = skip_leading_whitespace(rest.substr(close + block->close.size()));
  }
  return rest;
}

CteParse parse_ctes(std::string_view collapsed) {
  CteParse result;
  // Keywords are compared through short lowered slices, which spares a lowered copy of a
  // query that may be megabytes long.
  auto starts_with_word = [&](std::size_t at, std::string_view word) {
    return text::lower_ascii(collapsed.substr(at, word.size())) == word;
  };
  if (collapsed.size() <= 4 || !starts_with_word(0, "with ")) {
    result.query = collapsed;
    return result;
  }
  const std::string_view text = collapsed;
  const std::size_t n = text.size();
  std::size_t pos = 5;
  auto skip_space = [&] {
    while (pos < n && is_cte_space(text[pos])) {
      ++pos;
    }
  };
  while (true) {
    skip_space();
    const std::size_t name_start = pos;
    while (pos < n && is_identifier_char(text[pos])) {
      ++pos;
    }
    if (pos == name_start) {
      break;
    }
    std::string name = text::lower_ascii(text.substr(name_start, pos - name_start));
    skip_space();
    if (pos < n && text[pos] == '(') {
      const std::size_t close = find_matching_paren(text, pos);
      if (close == kNpos) {
        break;
      }
      pos = close + 1;
      skip_space();
    }
    if (!starts_with_word(pos, "as ")) {
      break;
    }
    pos += 3;
    skip_space();
    if (pos >= n || text[pos] != '(') {
      break;
    }
    const std::size_t close = find_matching_paren(text, pos);
    if (close == kNpos) {
      break;
    }
    result.ctes.insert_or_assign(
        std::move(name),
        std::string(text::trim_chars(text.substr(pos + 1, close - pos - 1), kCteSpace)));
    pos = close + 1;
    skip_space();
    if (pos < n && text[pos] == ',') {
      ++pos;
      continue;
    }
    break;
  }
  const std::string_view rest = text::trim(text.substr(pos));
  result.query = rest.empty() ? text : rest;
  return result;
}

std::string resolve_star_select(std::string_view query, const CteMap& ctes, int depth) {
  if (depth > 5) {
    return std::string(query);
  }
  std::string collapsed = text::collapse_whitespace(query);
  const std::string lower = text::lower_ascii(collapsed);
  const std::size_t select = lower.find("select");
  if (select == kNpos) {
    return collapsed;
  }
  const std::size_t list_start = select + 6;
  const std::size_t from = lower.find("from", list_start);
  if (from == kNpos ||
      text::trim(std::string_view(collapsed).substr(list_start, from - list_start)) != "*") {
    return collapsed;
  }
  const std::string_view source =
      text::trim_chars(first_word(std::string_view(lower).substr(from + 4)), kListTrim);
  const auto cte = ctes.find(source);
  if (cte == ctes.end()) {
    return collapsed;
  }
  return resolve_star_select(cte->second, ctes, depth + 1);
}

AliasMap build_alias_map(std::string_view query) {
  return alias_map_of_lowered(text::lower_ascii(query));
}

std::string qualify_identifiers(std::string_view text, const AliasMap& aliases) {
  return qualify(text, aliases, nullptr);
}

LineageReport extract_lineage_report(std::string_view sql) {
  LineageReport report;
  LineageReport rest = extract_lineage_report(sql, [&](ProjectionLineage&& projection) {
    report.projections.push_back(std::move(projection));
  });
  report.filters = std::move(rest.filters);
  report.joins = std::move(rest.joins);
  return report;
}

LineageReport extract_lineage_report(std::string_view sql, const ProjectionVisitor& visit) {
  std::string query = text::collapse_whitespace(strip_leading_noise(sql));
  // Only a query that opens with WITH has CTEs to read and star selects to follow; any other
  // comes back from that unchanged, so it is used as it is and no further copies are made.
  if (query.size() > 4 && text::lower_ascii(std::string_view(query).substr(0, 5)) == "with ") {
    const CteParse parsed = parse_ctes(query);
    // Collapsed by construction: resolve_star_select collapses, and past its depth limit it
    // returns a CTE body, which is a trimmed piece of the collapsed text.
    query = resolve_star_select(parsed.query, parsed.ctes);
  }
  const std::string lower = text::lower_ascii(query);
  const AliasMap aliases = alias_map_of_lowered(lower);
  GrowthBudget budget(kGrowthPerQueryByte * query.size() + kGrowthAllowance);

  for_each_projection(query, lower, aliases, budget, visit);
  LineageReport report;
  report.filters = extract_filters(query, lower, aliases, budget);
  report.joins = extract_joins(query, lower, aliases, budget);
  return report;
}

std::string render_lineage_text(std::string_view path, const LineageReport& report,
                                const std::optional<std::string>& column) {
  std::string out;
  const TextSink append = [&](std::string_view piece) {
    out.append(piece);
  };
  LineageWriter writer(path, column, append);
  for (const ProjectionLineage& projection : report.projections) {
    writer.add_projection(projection);
  }
  writer.finish(report.filters, report.joins);
  return out;
}

void write_lineage_of(std::string_view path, std::string_view sql,
                      const std::optional<std::string>& column, const TextSink& write) {
  LineageWriter writer(path, column, write);
  const LineageReport rest = extract_lineage_report(
      sql, [&](ProjectionLineage&& projection) { writer.add_projection(projection); });
  writer.finish(rest.filters, rest.joins);
}

std::string render_lineage_of(std::string_view path, std::string_view sql,
                              const std::optional<std::string>& column) {
  std::string out;
  write_lineage_of(path, sql, column, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace marbleton::insights
