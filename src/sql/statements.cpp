#include "sql/statements.h"

#include <algorithm>

namespace marbleton::sql {
namespace {

// Comments and the template blocks that stand for no value ("{% %}", "{# #}") carry no meaning.
bool significant(const Token& token) {
  if (token.kind == TokenKind::comment) {
    return false;
  }
  return token.kind != TokenKind::template_block || token.text.starts_with("{{");
}

// The ';' that ends a statement: both cuttings below end statements at the same tokens.
bool ends_statement(const Token& token) {
  return token.kind == TokenKind::punct && token.text == ";";
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

void mix(std::uint64_t& hash, char c) {
  hash ^= static_cast<unsigned char>(c);
  hash *= kFnvPrime;
}

}  // namespace

std::vector<Statement> significant_statements(std::string_view sql, Quoting quoting) {
  // Streamed, so that only the tokens that matter are ever held.
  std::vector<Statement> statements;
  Statement statement;
  std::vector<std::size_t> open;
  auto finish = [&] {
    if (!statement.toks.empty()) {
      statements.push_back(std::move(statement));
    }
    statement = Statement();
    statement.quoting = quoting;
    open.clear();
  };
  statement.quoting = quoting;
  TokenStream stream(sql, quoting);
  Token token;
  while (stream.next(token)) {
    if (ends_statement(token)) {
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

std::vector<StatementSpan> statement_spans(std::string_view sql, Quoting quoting) {
  std::vector<StatementSpan> spans;
  StatementSpan current;
  bool open = false;
  TokenStream stream(sql, quoting);
  Token token{};
  bool code = false;
  const auto close = [&] {
    if (open) {
      if (!code) {
        current.code_offset = current.end_offset;
      }
      spans.push_back(current);
    }
    open = false;
    code = false;
    current = StatementSpan{};
  };
  while (stream.next(token)) {
    if (token.kind == TokenKind::comment) {
      continue;
    }
    const bool terminator = ends_statement(token);
    if (terminator && !open) {
      continue;
    }
    if (!open) {
      open = true;
      current.start = {token.line, token.column};
      current.start_offset = token.offset;
      current.hash = kFnvOffset;
    } else if (!terminator) {
      mix(current.hash, ' ');
    }
    current.end = {token.line, token.column};
    current.end_offset = token.offset + token.text.size();
    if (!code && !terminator &&
        !(token.kind == TokenKind::template_block && token.text.starts_with("{#"))) {
      code = true;
      current.code_offset = token.offset;
    }
    // The ';' is not hashed: the last statement of a file may lack it.
    if (terminator) {
      close();
      continue;
    }
    const bool fold = token.kind == TokenKind::word;
    for (const char c : token.text) {
      mix(current.hash, fold ? text::lower_ascii_char(c) : c);
    }
  }
  close();
  return spans;
}

std::size_t statement_at(const std::vector<StatementSpan>& spans, TextPoint point) {
  const auto it = std::lower_bound(
      spans.begin(), spans.end(), point,
      [](const StatementSpan& span, const TextPoint& at) { return span.end < at; });
  if (it == spans.end()) {
    return spans.empty() ? 0 : spans.size() - 1;
  }
  return static_cast<std::size_t>(it - spans.begin());
}

}  // namespace marbleton::sql
