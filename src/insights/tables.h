#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marbleton::insights {

// The tables `sql` reads: each word right after a bare "from" or "join" token, lower-cased,
// trimmed of "(", ")", ",", ";", without duplicates, in order of first appearance. A word-level
// heuristic; never fails on odd input.
std::vector<std::string> extract_tables(std::string_view sql);

}  // namespace marbleton::insights
