#include "insights/explain.h"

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

QueryExplanation explain_query(std::string_view sql) {
  LineageReport report = extract_lineage_report(sql);
  QueryExplanation explanation;
  explanation.tables = extract_tables(sql);

  const ProjectionLineage* first_metric = nullptr;
  std::vector<std::string> dimensions;
  for (const ProjectionLineage& projection : report.projections) {
    if (sql::is_aggregate_expression(projection.source)) {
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
