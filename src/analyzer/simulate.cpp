#include "analyzer/simulate.h"

#include "sql/lexer.h"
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

bool is_limit_token(const sql::Token& token) {
  return token.kind == sql::TokenKind::number || sql::is_keyword(token, "all") ||
         token.text == "?" || token.text.starts_with("$") || token.text.starts_with(":");
}

// The preview around `inner` (the query without its closing semicolons) once the two decisions
// are made.
std::string preview(std::string_view inner, bool limited, bool plain_query, std::size_t limit) {
  const std::string limit_text = std::to_string(limit);
  if (limited) {
    return std::string(inner) + ";";
  }
  if (plain_query) {
    return std::string(inner) + "\nLIMIT " + limit_text + ";";
  }
  return "SELECT *\nFROM (\n" + std::string(inner) + "\n) AS marbleton_preview\nLIMIT " +
         limit_text + ";";
}

std::string_view without_closing_semicolons(std::string_view sql) {
  std::string_view inner = text::trim(sql);
  while (!inner.empty() && inner.back() == ';') {
    inner.remove_suffix(1);
  }
  return text::trim(inner);
}

}  // namespace

std::string build_preview_sql_precise(std::string_view sql, std::size_t limit) {
  const std::string_view inner = without_closing_semicolons(sql);
  const std::vector<sql::Token> tokens = sql::lex(inner);
  bool limited = false;
  bool plain_query = false;
  bool first = true;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const sql::Token& token = tokens[i];
    if (token.kind == sql::TokenKind::comment) {
      continue;
    }
    if (first && token.kind != sql::TokenKind::template_block) {
      plain_query = sql::is_keyword(token, "select") || sql::is_keyword(token, "with");
      first = false;
    }
    if (token.kind == sql::TokenKind::punct && token.text == "(") {
      ++depth;
    } else if (token.kind == sql::TokenKind::punct && token.text == ")") {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (token.kind == sql::TokenKind::punct && token.text == ";") {
      // A later statement's LIMIT does not bound this one; only the last statement is bounded.
      limited = false;
    } else if (depth == 0 && sql::is_keyword(token, "limit")) {
      std::size_t next = i + 1;
      while (next < tokens.size() && tokens[next].kind == sql::TokenKind::comment) {
        ++next;
      }
      if (next < tokens.size() && is_limit_token(tokens[next])) {
        limited = true;
      }
    }
  }
  return preview(inner, limited, plain_query, limit);
}

std::string build_preview_sql(std::string_view sql, std::size_t limit) {
  const std::string_view inner = without_closing_semicolons(sql);
  const std::string probe = text::lower_ascii(sql::strip_sql_comments(inner));
  return preview(inner, has_limit(probe),
                 probe.starts_with("select ") || probe.starts_with("with "), limit);
}

}  // namespace marbleton::analyzer
