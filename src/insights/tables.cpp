#include "insights/tables.h"

#include <unordered_set>

#include "text/text.h"

namespace marbleton::insights {

std::vector<std::string> extract_tables(std::string_view sql) {
  const std::string lower = text::lower_ascii(sql);
  std::vector<std::string> tables;
  // Views into `lower`, which outlives the set; a hash set keeps long inputs linear.
  std::unordered_set<std::string_view> seen;
  // The words (those of sql_tokens) are walked one by one rather than listed, which would take
  // several times the text's size for short words.
  std::string_view previous;
  for (auto at = text::next_word(lower, 0); at.first < lower.size();
       at = text::next_word(lower, at.second)) {
    const std::string_view word = std::string_view(lower).substr(at.first, at.second - at.first);
    const bool after_keyword = previous == "from" || previous == "join";
    previous = word;
    if (!after_keyword) {
      continue;
    }
    // A subquery glued to its parenthesis, "(select", is not a table.
    const std::string_view name = text::trim_chars(word, "(),;");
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
