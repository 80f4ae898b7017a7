#pragma once

#include <string>
#include <string_view>
#include <vector>

// insights/: tables, lineage and the heuristic explanation of one query. Includes sql/ and
// the floors below it.
namespace marbleton::insights {

// The tables `sql` reads: each word right after a bare "from" or "join" token, lower-cased,
// trimmed of "(", ")", ",", ";", without duplicates, in order of first appearance. A word-level
// heuristic; never fails on odd input.
std::vector<std::string> extract_tables(std::string_view sql);

// The `tables` report: "Tables used:" and one "- name" line per table, each line ending in a
// line feed.
std::string render_tables_text(const std::vector<std::string>& tables);

}  // namespace marbleton::insights
