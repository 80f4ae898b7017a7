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
  std::size_t i = 0;
  std::size_t length = 0;
  const std::size_t n = lower.size();
  while (true) {
    while (i < n && text::whitespace_at(lower, i, length)) {
      i += length;
    }
    if (i >= n) {
      break;
    }
    const std::size_t start = i;
    while (i < n && !text::whitespace_at(lower, i, length)) {
      ++i;
    }
    const std::string_view word = std::string_view(lower).substr(start, i - start);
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
