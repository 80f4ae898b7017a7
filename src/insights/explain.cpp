#include "insights/explain.h"

#include <functional>
#include <optional>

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

// Builds "a", "a and b", "a, b, and c" as the items arrive, without a list of them.
class WordList {
 public:
  void add(std::string item) {
    if (count_ >= 2) {
      head_ += ", ";
    }
    if (count_ >= 1) {
      head_ += last_;
    }
    last_ = std::move(item);
    ++count_;
  }

  bool empty() const { return count_ == 0; }

  std::string finish() && {
    if (count_ <= 1) {
      return std::move(last_);
    }
    return std::move(head_) + (count_ == 2 ? " and " : ", and ") + last_;
  }

 private:
  std::size_t count_ = 0;
  std::string head_;  // every item but the last, separated by ", "
  std::string last_;
};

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

// Everything of a QueryExplanation but its metrics, which go to `on_metric` one by one.
// `lineage(visit)` hands every projection of the query to `visit` and returns the rest of its
// lineage report; `is_aggregate` tells metric projections from dimensions by their source.
template <typename Lineage, typename IsAggregate>
QueryExplanation explain_without_metrics(std::vector<std::string> tables, const Lineage& lineage,
                                         const IsAggregate& is_aggregate,
                                         const std::function<void(std::string&&)>& on_metric) {
  QueryExplanation explanation;
  explanation.tables = std::move(tables);

  // Projections are looked at as they are found and dropped: only the first metric's name and
  // the texts that go into the report are kept.
  std::optional<std::string> first_metric;
  WordList dimensions;
  LineageReport report = lineage([&](ProjectionLineage&& projection) {
    if (is_aggregate(projection.source)) {
      if (!first_metric) {
        first_metric = humanize_column(projection.column);
      }
      on_metric(projection.source == projection.column
                    ? std::move(projection.source)
                    : projection.source + " AS " + projection.column);
      return;
    }
    std::string label = dimension_label(projection);
    if (!label.empty()) {
      dimensions.add(std::move(label));
    }
  });

  if (first_metric) {
    explanation.meaning = dimensions.empty()
                              ? *first_metric + " total"
                              : *first_metric + " per " + std::move(dimensions).finish();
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

// The explanation's pieces from the chosen reading of the query.
QueryExplanation explain_without_metrics(std::string_view sql, sql::Analysis analysis,
                                         sql::Reading reading,
                                         const std::function<void(std::string&&)>& on_metric) {
  const sql::Query query(sql, analysis, reading);
  if (query.precise()) {
    // Cut into statements once, for the tables and for the lineage.
    const std::vector<sql::Statement>& statements = query.statements();
    return explain_without_metrics(
        extract_tables_precise(statements),
        [&](const ProjectionVisitor& visit) {
          LineageReport report = extract_lineage_report_precise(statements, sql.size());
          for (ProjectionLineage& projection : report.projections) {
            visit(std::move(projection));
          }
          report.projections.clear();
          return report;
        },
        calls_aggregate, on_metric);
  }
  return explain_without_metrics(
      extract_tables(sql),
      [&](const ProjectionVisitor& visit) { return extract_lineage_report(sql, visit); },
      [](std::string_view source) { return sql::is_aggregate_expression(source); }, on_metric);
}

// The five lines of the report; `aggregation` is the text after "Aggregation: ".
void write_lines(const QueryExplanation& explanation, std::string_view aggregation,
                 const TextSink& write) {
  write("Query explanation\nMeaning: ");
  write(explanation.meaning);
  write("\nTables: ");
  write(explanation.tables.empty() ? "unknown" : text::join(explanation.tables, ", "));
  write("\nJoin: ");
  write(explanation.joins.empty() ? "none" : text::join(explanation.joins, "; "));
  write("\nAggregation: ");
  write(aggregation);
  write("\n");
}

}  // namespace

QueryExplanation explain_query(std::string_view sql, sql::Analysis analysis, sql::Reading reading) {
  std::vector<std::string> metrics;
  QueryExplanation explanation = explain_without_metrics(
      sql, analysis, reading, [&](std::string&& metric) { metrics.push_back(std::move(metric)); });
  explanation.metrics = std::move(metrics);
  return explanation;
}

std::string render_query_explanation(const QueryExplanation& explanation) {
  std::string out;
  write_lines(explanation,
              explanation.metrics.empty() ? "none" : text::join(explanation.metrics, ", "),
              [&](std::string_view piece) { out.append(piece); });
  return out;
}

void write_query_explanation_of(std::string_view sql, const TextSink& write, sql::Analysis analysis,
                                sql::Reading reading) {
  // The metrics go straight into the text of their line instead of a list of records.
  std::string aggregation;
  bool any = false;
  const QueryExplanation explanation =
      explain_without_metrics(sql, analysis, reading, [&](std::string&& metric) {
        if (any) {
          aggregation += ", ";
        }
        aggregation += metric;
        any = true;
      });
  write_lines(explanation, any ? aggregation : "none", write);
}

}  // namespace marbleton::insights
