#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marbleton::insights {

struct ProjectionLineage {
  std::string column;  // the output name as written in the query
  std::string source;  // the expression it comes from, aliases replaced by table names

  bool operator==(const ProjectionLineage&) const = default;
};

struct LineageReport {
  std::vector<ProjectionLineage> projections;
  std::vector<std::string> filters;  // at most one: the whole WHERE condition
  std::vector<std::string> joins;    // one condition per join, in text order

  bool operator==(const LineageReport&) const = default;
};

// Where each output column of `sql` comes from, its filter and its join conditions. A text
// heuristic with known blind spots; never fails.
LineageReport extract_lineage_report(std::string_view sql);

}  // namespace marbleton::insights
