#include "sql/statements.h"

namespace marbleton::sql {
namespace {

// Comments and the template blocks that stand for no value ("{% %}", "{# #}") carry no meaning.
bool significant(const Token& token) {
  if (token.kind == TokenKind::comment) {
    return false;
  }
  return token.kind != TokenKind::template_block || token.text.starts_with("{{");
}

}  // namespace

std::vector<Statement> significant_statements(std::string_view sql) {
  // Streamed, so that only the tokens that matter are ever held.
  std::vector<Statement> statements;
  Statement statement;
  std::vector<std::size_t> open;
  auto finish = [&] {
    if (!statement.toks.empty()) {
      statements.push_back(std::move(statement));
    }
    statement = Statement();
    open.clear();
  };
  TokenStream stream(sql);
  Token token;
  while (stream.next(token)) {
    if (token.kind == TokenKind::punct && token.text == ";") {
      finish();
      continue;
    }
    if (!significant(token)) {
      continue;
    }
    const std::size_t i = statement.toks.size();
    statement.toks.push_back({token.kind, token.text});
    statement.match.push_back(kNoMatch);
    if (is_symbol(statement.toks[i], "(")) {
      open.push_back(i);
    } else if (is_symbol(statement.toks[i], ")") && !open.empty()) {
      statement.match[i] = open.back();
      statement.match[open.back()] = i;
      open.pop_back();
    }
  }
  finish();
  return statements;
}

text::LineColumn position_in(std::string_view sql, const Tok& tok) {
  return text::line_column_at(sql, static_cast<std::size_t>(tok.text.data() - sql.data()));
}

std::string name_of(const Tok& tok) {
  std::string_view text = tok.text;
  char close = 0;
  if (tok.kind == TokenKind::quoted_identifier && !text.empty()) {
    close = text.front() == '[' ? ']' : text.front();
    text.remove_prefix(1);
    if (!text.empty() && text.back() == close) {
      text.remove_suffix(1);
    }
  }
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    name.push_back(text::lower_ascii_char(text[i]));
    // A doubled closing quote stands for one.
    if (close != 0 && text[i] == close && i + 1 < text.size() && text[i + 1] == close) {
      ++i;
    }
  }
  return name;
}

}  // namespace marbleton::sql
