#include "insights/tables.h"

#include <unordered_set>

#include "sql/scan.h"
#include "text/text.h"

namespace marbleton::insights {

std::vector<std::string> extract_tables(std::string_view sql) {
  const std::string lower = text::lower_ascii(sql);
  const sql::Tokens words = sql::sql_tokens(lower);
  std::vector<std::string> tables;
  // Views into `lower`, which outlives the set; a hash set keeps long inputs linear.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i - 1] != "from" && words[i - 1] != "join") {
      continue;
    }
    // A subquery glued to its parenthesis, "(select", is not a table.
    const std::string_view name = text::trim_chars(words[i], "(),;");
    if (name.empty() || name == "select") {
      continue;
    }
    if (seen.insert(name).second) {
      tables.emplace_back(name);
    }
  }
  return tables;
}

std::string render_tables_text(const std::vector<std::string>& tables) {
  std::string out = "Tables used:\n";
  for (const std::string& table : tables) {
    out += "- ";
    out += table;
    out += '\n';
  }
  return out;
}

}  // namespace marbleton::insights
