#pragma once

#include <string>
#include <vector>

// The lineage report, as both lineage readers (the text one and the precise one) fill it.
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

}  // namespace marbleton::insights
