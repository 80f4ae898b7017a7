#include "insights/explain.h"

#include "insights/precise_lineage.h"
#include "insights/precise_tables.h"
#include "insights/tables.h"
#include "sql/scan.h"
#include "text/text.h"

namespace marbleton::insights {
namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// The first run of identifier characters that holds a "."; empty when there is none.
std::string_view first_qualified_identifier(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_identifier_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_identifier_char(text[i])) {
      ++i;
    }
    const std::string_view run = text.substr(start, i - start);
    if (run.find('.') != std::string_view::npos) {
      return run;
    }
  }
  return {};
}

std::string singular(std::string_view entity) {
  if (entity.size() > 2 && entity.ends_with("ies")) {
    return std::string(entity.substr(0, entity.size() - 3)) + "y";
  }
  if (entity.size() >= 2 && entity.ends_with("s")) {
    return std::string(entity.substr(0, entity.size() - 1));
  }
  return std::string(entity);
}

// "a", "a and b", "a, b, and c".
std::string list_in_words(const std::vector<std::string>& items) {
  if (items.size() <= 2) {
    return text::join(items, " and ");
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    out += items[i];
    out += ", ";
  }
  out += "and ";
  out += items.back();
  return out;
}

}  // namespace

std::string humanize_column(std::string_view column) {
  const std::size_t dot = column.rfind('.');
  std::string_view name = dot == std::string_view::npos ? column : column.substr(dot + 1);
  name = text::trim(name);
  name = text::trim_chars(name, "\"");
  name = text::trim_chars(name, "`");
  name = text::trim_chars(name, "'");
  if (name.size() > 2 && name.ends_with("_id")) {
    name.remove_suffix(3);
  }
  std::string words(name);
  for (char& c : words) {
    if (c == '_') {
      c = ' ';
    }
  }
  return words;
}

std::string dimension_label(const ProjectionLineage& projection) {
  std::string label = humanize_column(projection.column);
  if (label != "id" && label != "date" && label != "email" && label != "created at") {
    return label;
  }
  const std::string_view identifier = first_qualified_identifier(projection.source);
  if (identifier.empty()) {
    return label;
  }
  const std::size_t dot = identifier.find('.');
  const std::string entity = singular(identifier.substr(0, dot));
  const std::string_view column_part = identifier.substr(dot + 1);
  if ((column_part.size() > 2 && column_part.ends_with("_at")) ||
      (column_part.size() > 4 && column_part.ends_with("_date"))) {
    return "date";
  }
  const std::string words = humanize_column(column_part);
  if (words == "date" || words == "created at") {
    return words;
  }
  return entity + " " + words;
}

namespace {

// The explanation built from a query's lineage report and tables; `is_aggregate` tells metric
// projections from dimensions by their source.
template <typename IsAggregate>
QueryExplanation explain_from(LineageReport report, std::vector<std::string> tables,
                              IsAggregate is_aggregate) {
  QueryExplanation explanation;
  explanation.tables = std::move(tables);

  const ProjectionLineage* first_metric = nullptr;
  std::vector<std::string> dimensions;
  for (const ProjectionLineage& projection : report.projections) {
    if (is_aggregate(projection.source)) {
      if (first_metric == nullptr) {
        first_metric = &projection;
      }
      explanation.metrics.push_back(projection.source == projection.column
                                        ? projection.source
                                        : projection.source + " AS " + projection.column);
      continue;
    }
    std::string label = dimension_label(projection);
    if (!label.empty()) {
      dimensions.push_back(std::move(label));
    }
  }

  if (first_metric != nullptr) {
    const std::string metric = humanize_column(first_metric->column);
    explanation.meaning =
        dimensions.empty() ? metric + " total" : metric + " per " + list_in_words(dimensions);
  } else if (explanation.tables.empty()) {
    explanation.meaning = "query result";
  } else {
    explanation.meaning = "rows from " + text::join(explanation.tables, ", ");
  }
  explanation.joins = std::move(report.joins);
  return explanation;
}

// The precise sources keep the query's spacing, so "SUM (x)" is as much an aggregate as
// "SUM(x)": a function name as a whole word, then optional white space and "(".
bool calls_aggregate(std::string_view source) {
  static constexpr std::string_view kFunctions[] = {"sum", "count", "avg", "min", "max"};
  const std::string lower = text::lower_ascii(source);
  auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view function : kFunctions) {
    for (std::size_t at = lower.find(function); at != std::string::npos;
         at = lower.find(function, at + 1)) {
      if (at > 0 && (is_name_char(lower[at - 1]) || lower[at - 1] == '.')) {
        continue;
      }
      std::size_t next = at + function.size();
      while (next < lower.size() && text::is_ascii_whitespace(lower[next])) {
        ++next;
      }
      if (next < lower.size() && lower[next] == '(') {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

QueryExplanation explain_query(std::string_view sql) {
  return explain_from(extract_lineage_report(sql), extract_tables(sql),
                      [](std::string_view source) { return sql::is_aggregate_expression(source); });
}

QueryExplanation explain_query_precise(std::string_view sql) {
  return explain_from(extract_lineage_report_precise(sql), extract_tables_precise(sql),
                      calls_aggregate);
}

std::string render_query_explanation(const QueryExplanation& explanation) {
  std::string out = "Query explanation\n";
  out += "Meaning: " + explanation.meaning + "\n";
  out +=
      "Tables: " +
      (explanation.tables.empty() ? std::string("unknown") : text::join(explanation.tables, ", ")) +
      "\n";
  out += "Join: " +
         (explanation.joins.empty() ? std::string("none") : text::join(explanation.joins, "; ")) +
         "\n";
  out +=
      "Aggregation: " +
      (explanation.metrics.empty() ? std::string("none") : text::join(explanation.metrics, ", ")) +
      "\n";
  return out;
}

}  // namespace marbleton::insights
