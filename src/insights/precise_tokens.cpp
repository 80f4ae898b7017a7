#include "insights/precise_tokens.h"

#include "sql/lexer.h"

namespace marbleton::insights::precise {
namespace {

Kind kind_of(const sql::Token& token) {
  switch (token.kind) {
    case sql::TokenKind::word:
      return Kind::word;
    case sql::TokenKind::quoted_identifier:
      return Kind::quoted;
    case sql::TokenKind::string:
      return Kind::string;
    case sql::TokenKind::number:
      return Kind::number;
    case sql::TokenKind::op:
    case sql::TokenKind::punct:
      return Kind::symbol;
    case sql::TokenKind::template_block:
      return token.text.starts_with("{{") ? Kind::template_expression : Kind::other;
    case sql::TokenKind::comment:
      return Kind::other;
  }
  return Kind::other;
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
  sql::TokenStream stream(sql);
  sql::Token token;
  while (stream.next(token)) {
    if (token.kind == sql::TokenKind::punct && token.text == ";") {
      finish();
      continue;
    }
    // Comments and the template blocks that stand for no value carry no meaning.
    const Kind kind = kind_of(token);
    if (kind == Kind::other) {
      continue;
    }
    const std::size_t i = statement.toks.size();
    statement.toks.push_back({kind, token.text});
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

std::string name_of(const Tok& tok) {
  std::string_view text = tok.text;
  char close = 0;
  if (tok.kind == Kind::quoted && !text.empty()) {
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

}  // namespace marbleton::insights::precise
