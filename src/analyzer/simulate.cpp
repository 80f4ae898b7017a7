#include "analyzer/simulate.h"

#include "sql/scan.h"
#include "text/text.h"

namespace marbleton::analyzer {
namespace {

// The value after LIMIT counts when it is a number, ALL or a bind marker ("?", "$1", ":n").
bool is_limit_value(std::string_view value) {
  if (value.empty()) {
    return false;
  }
  const char first = value.front();
  return value == "?" || value == "all" || first == '$' || first == ':' ||
         (first >= '0' && first <= '9');
}

bool has_limit(std::string_view probe) {
  const sql::Tokens tokens = sql::sql_tokens(probe);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] == "limit" && is_limit_value(text::trim_chars(tokens[i + 1], "),;"))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string build_preview_sql(std::string_view sql, std::size_t limit) {
  std::string_view inner = text::trim(sql);
  while (!inner.empty() && inner.back() == ';') {
    inner.remove_suffix(1);
  }
  inner = text::trim(inner);
  const std::string probe = text::lower_ascii(sql::strip_sql_comments(inner));
  const std::string limit_text = std::to_string(limit);
  if (has_limit(probe)) {
    return std::string(inner) + ";";
  }
  if (probe.starts_with("select ") || probe.starts_with("with ")) {
    return std::string(inner) + "\nLIMIT " + limit_text + ";";
  }
  return "SELECT *\nFROM (\n" + std::string(inner) + "\n) AS marbleton_preview\nLIMIT " +
         limit_text + ";";
}

}  // namespace marbleton::analyzer
