#include "analyzer/pg_bodies.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pgparse/pgparse.h"
#include "text/text.h"

namespace marbleton::analyzer::bodies {

namespace {

using sql::Token;
using sql::TokenKind;

// DO blocks run DO blocks: those nested deeper than this are not read (each level would parse
// the text inside it again).
constexpr std::size_t kMaxDoDepth = 4;

bool is_word(const Token& token, std::string_view keyword) {
  return sql::is_keyword(token, keyword);
}

bool is_punct(const Token& token, char c) {
  return token.kind == TokenKind::punct && token.text.size() == 1 && token.text[0] == c;
}

// The place after `text`, which starts at `start`: columns count characters, as the lexer does.
report::Position advance(report::Position start, std::string_view text) {
  const std::size_t last_newline = text.rfind('\n');
  std::size_t from = 0;
  if (last_newline != std::string_view::npos) {
    start.line += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    start.column = 1;
    from = last_newline + 1;
  }
  for (std::size_t i = from; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++start.column;
    }
  }
  return start;
}

// A string literal's value, and where each of its bytes is in the literal's text.
struct Decoded {
  std::string value;
  std::size_t prefix = 0;  // the bytes before the value: the opening quote or tag
  // Value offsets at which a doubled quote of the text was read as one.
  std::vector<std::size_t> collapsed;

  std::size_t raw_offset(std::size_t v) const {
    const auto before = std::upper_bound(collapsed.begin(), collapsed.end(), v);
    return prefix + v + static_cast<std::size_t>(before - collapsed.begin());
  }
};

// The value of a dollar-quoted or standard '...' literal, as the server reads it; nothing for
// other forms (E'...' escapes, U&'...') and for a literal that does not close.
std::optional<Decoded> decode(std::string_view literal) {
  Decoded out;
  if (literal.size() >= 2 && literal.front() == '$') {
    const std::size_t tag_end = literal.find('$', 1);
    if (tag_end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view tag = literal.substr(0, tag_end + 1);
    if (literal.size() < 2 * tag.size() || !literal.ends_with(tag)) {
      return std::nullopt;
    }
    out.prefix = tag.size();
    out.value = std::string(literal.substr(tag.size(), literal.size() - 2 * tag.size()));
    return out;
  }
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') {
    return std::nullopt;
  }
  out.prefix = 1;
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  out.value.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      if (i + 1 >= inner.size() || inner[i + 1] != '\'') {
        return std::nullopt;  // a lone quote: not one literal
      }
      out.collapsed.push_back(out.value.size() + 1);
      ++i;
    }
    out.value += inner[i];
  }
  return out;
}

// Where a body's statements are in the file: the literal that holds it and its value.
struct Source {
  const Token* literal;
  Decoded decoded;

  report::Position at(std::size_t v) const {
    const std::size_t raw = std::min(decoded.raw_offset(v), literal->text.size());
    return advance({literal->line, literal->column}, literal->text.substr(0, raw));
  }
};

// The offset in `value` where line `line` (1-based) starts; the end when it has fewer lines.
std::size_t line_start(std::string_view value, std::size_t line) {
  std::size_t at = 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t newline = value.find('\n', at);
    if (newline == std::string_view::npos) {
      return value.size();
    }
    at = newline + 1;
  }
  return at;
}

std::size_t find_from(std::string_view value, std::string_view text, std::size_t from,
                      std::size_t fallback) {
  const std::size_t found = value.find(text, std::min(from, value.size()));
  return found == std::string_view::npos ? fallback : found;
}

// The offset of `text` in the value: on its line or after, and after `cursor` (the end of the
// previous statement) when that is on the same line; the line's start when it is not found.
std::size_t locate(std::string_view value, std::string_view text, std::size_t line,
                   std::size_t cursor) {
  const std::size_t start = line_start(value, line);
  return find_from(value, text, std::max(start, cursor), find_from(value, text, start, start));
}

// The EXECUTE before the expression at `expression` in the value, on the same line or the one
// before; the expression itself when it is not found.
std::size_t execute_keyword(std::string_view value, std::size_t expression) {
  std::size_t from = expression > 200 ? expression - 200 : 0;
  const std::string window = text::lower_ascii(value.substr(from, expression - from));
  const std::size_t found = window.rfind("execute");
  return found == std::string::npos ? expression : from + found;
}

// The commands the token reading of a body looks for, after the PL/pgSQL words that may lead
// them.
bool starts_command(const Token& token) {
  static constexpr std::array<std::string_view, 18> kCommands = {
      "create", "alter", "drop",   "truncate", "lock",   "reindex", "vacuum", "cluster", "refresh",
      "set",    "reset", "delete", "update",   "insert", "select",  "call",   "do",      "execute",
  };
  return std::any_of(kCommands.begin(), kCommands.end(),
                     [&](std::string_view word) { return is_word(token, word); });
}

bool leads_statement(const Token& token) {
  static constexpr std::array<std::string_view, 6> kLeads = {"begin", "then",   "else",
                                                             "loop",  "atomic", "declare"};
  return std::any_of(kLeads.begin(), kLeads.end(),
                     [&](std::string_view word) { return is_word(token, word); });
}

// The body read from its tokens when the PL/pgSQL parser cannot read it: each statement from
// the first command word that starts it or follows BEGIN, THEN, ELSE or LOOP; an EXECUTE is a
// dynamic piece.
void token_reading(std::string_view value, report::Position base, Body& body) {
  const std::vector<Token> tokens = sql::lex(value, sql::Quoting::postgres);
  std::size_t begin = 0;
  auto cut = [&](std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (tokens[i].kind == TokenKind::comment) {
        continue;
      }
      if (starts_command(tokens[i]) && (i == begin || leads_statement(tokens[i - 1]) ||
                                        tokens[i - 1].kind == TokenKind::comment)) {
        const std::size_t from = tokens[i].offset;
        const std::size_t to = tokens[end - 1].offset + tokens[end - 1].text.size();
        // EXECUTE in a body runs a string; which one, the tokens cannot tell.
        body.pieces.push_back(Piece{std::string(value.substr(from, to - from)),
                                    in_file(base, {tokens[i].line, tokens[i].column}),
                                    is_word(tokens[i], "execute")});
        return;
      }
    }
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_punct(tokens[i], ';')) {
      cut(i);
      begin = i + 1;
    }
  }
  cut(tokens.size());
}

// A statement a dynamic EXECUTE runs when its expression is one string literal: that string is
// what runs, and can be read like any other statement.
std::optional<Piece> constant_execute(std::string_view expression, report::Position at) {
  const std::vector<Token> tokens = sql::lex(expression, sql::Quoting::postgres);
  const Token* literal = nullptr;
  for (const Token& token : tokens) {
    if (token.kind == TokenKind::comment) {
      continue;
    }
    if (literal != nullptr || token.kind != TokenKind::string) {
      return std::nullopt;
    }
    literal = &token;
  }
  if (literal == nullptr) {
    return std::nullopt;
  }
  auto decoded = decode(literal->text);
  if (!decoded) {
    return std::nullopt;
  }
  const report::Position start = in_file(at, {literal->line, literal->column});
  return Piece{std::move(decoded->value), advance(start, literal->text.substr(0, decoded->prefix)),
               false};
}

// The statements of the PL/pgSQL body held by `literal`: of a DO block, or (given its text) of
// the CREATE FUNCTION or PROCEDURE statement `routine`, which is read with its signature.
Body plpgsql_body(const Token& literal, std::optional<std::string_view> routine) {
  Body body;
  auto decoded = decode(literal.text);
  if (!decoded) {
    // An escaped literal: its statements are read from the tokens, at the literal's place.
    const std::size_t quote = literal.text.find('\'');
    const std::string_view inner =
        quote == std::string_view::npos || literal.text.size() < quote + 2
            ? std::string_view{}
            : literal.text.substr(quote + 1, literal.text.size() - quote - 2);
    token_reading(inner, {literal.line, literal.column}, body);
    return body;
  }
  const Source source{&literal, std::move(*decoded)};
  const std::string_view value = source.decoded.value;
  const std::size_t parsed_size = routine ? routine->size() : value.size();
  if (parsed_size > pgparse::kMaxStatementBytes) {
    body.warning = std::string(routine ? "routine" : "body") + " of " +
                   std::to_string(parsed_size) +
                   " bytes is over the PostgreSQL parser's limit of " +
                   std::to_string(pgparse::kMaxStatementBytes) +
                   " bytes; the migration rules read its statements from its tokens";
    body.warning_at = {literal.line, literal.column};
    token_reading(value, source.at(0), body);
    return body;
  }
  auto statements =
      routine ? pgparse::plpgsql_routine_statements(*routine) : pgparse::plpgsql_statements(value);
  if (!statements) {
    token_reading(value, source.at(0), body);
    return body;
  }
  std::size_t cursor = 0;
  for (pgparse::BodyStatement& statement : *statements) {
    if (statement.kind == pgparse::BodyKind::dynamic) {
      const std::size_t at = locate(value, statement.text, statement.line, cursor);
      cursor = at + statement.text.size();
      if (auto constant = constant_execute(statement.text, source.at(at))) {
        body.pieces.push_back(std::move(*constant));
      } else {
        body.pieces.push_back(
            Piece{std::move(statement.text), source.at(execute_keyword(value, at)), true});
      }
      continue;
    }
    std::size_t at = value.size();
    std::size_t lead = 0;  // bytes of the text that the body does not hold (PERFORM's SELECT)
    const std::size_t start = line_start(value, statement.line);
    if (const std::size_t found = find_from(value, statement.text, std::max(start, cursor),
                                            find_from(value, statement.text, start, value.size()));
        found != value.size()) {
      at = found;
    } else if (constexpr std::string_view kSelect = "SELECT ";
               statement.text.starts_with(kSelect)) {
      const std::string_view rest = std::string_view(statement.text).substr(kSelect.size());
      at = locate(value, rest, statement.line, cursor);
      lead = kSelect.size();
    } else {
      at = start;
    }
    cursor = at + statement.text.size() - lead;
    report::Position place = source.at(at);
    place.column = place.column > lead ? place.column - lead : 1;
    body.pieces.push_back(Piece{std::move(statement.text), place, false});
  }
  return body;
}

// A language name as written after LANGUAGE: a word or a string, in lower case.
std::string language_of(const Token& token) {
  if (token.kind == TokenKind::string) {
    if (auto decoded = decode(token.text)) {
      return text::lower_ascii(decoded->value);
    }
  }
  if (token.kind == TokenKind::quoted_identifier && token.text.size() >= 2) {
    return std::string(token.text.substr(1, token.text.size() - 2));
  }
  return text::lower_ascii(token.text);
}

}  // namespace

report::Position in_file(report::Position base, report::Position inner) {
  if (inner.line <= 1) {
    return {base.line, base.column + (inner.column > 0 ? inner.column - 1 : 0)};
  }
  return {base.line + inner.line - 1, inner.column};
}

std::optional<Body> do_block(std::span<const Token> tokens, std::size_t depth) {
  const Token* literal = nullptr;
  std::string language = "plpgsql";
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (is_word(tokens[i], "language") && i + 1 < tokens.size()) {
      language = language_of(tokens[++i]);
    } else if (tokens[i].kind == TokenKind::string && literal == nullptr) {
      literal = &tokens[i];
    }
  }
  if (literal == nullptr || language != "plpgsql") {
    return std::nullopt;
  }
  if (depth >= kMaxDoDepth) {
    Body body;
    body.pieces.push_back(
        Piece{std::string(literal->text), {literal->line, literal->column}, true});
    return body;
  }
  return plpgsql_body(*literal, std::nullopt);
}

std::optional<Body> routine_body(std::span<const Token> tokens) {
  std::string language;
  const Token* literal = nullptr;
  std::size_t atomic = 0;  // the first token after BEGIN ATOMIC
  std::size_t depth = 0;
  for (std::size_t i = 1; i < tokens.size() && atomic == 0; ++i) {
    const Token& token = tokens[i];
    if (is_punct(token, '(')) {
      ++depth;
    } else if (is_punct(token, ')')) {
      depth -= depth > 0 ? 1 : 0;
    } else if (depth > 0) {
      continue;
    } else if (is_word(token, "language") && i + 1 < tokens.size()) {
      language = language_of(tokens[++i]);
    } else if (is_word(token, "as") && i + 1 < tokens.size() &&
               tokens[i + 1].kind == TokenKind::string && literal == nullptr) {
      literal = &tokens[++i];
    } else if (is_word(token, "begin") && i + 1 < tokens.size() &&
               is_word(tokens[i + 1], "atomic")) {
      atomic = i + 2;
    }
  }
  if (atomic != 0) {
    // BEGIN ATOMIC ... END: SQL statements, written in the file as they are. Without the END,
    // the statement was cut at the body's first semicolon: the body read is what it holds.
    std::size_t end = tokens.size();
    while (end > atomic && !is_word(tokens[end - 1], "end")) {
      --end;
    }
    if (end == atomic) {
      end = tokens.size() + 1;
    }
    if (end <= atomic + 1) {
      return Body{};
    }
    const Token& first = tokens[atomic];
    const Token& last = tokens[end - 2];
    const char* from = first.text.data();
    const char* to = last.text.data() + last.text.size();
    if (to <= from) {
      return Body{};
    }
    Body body;
    body.pieces.push_back(Piece{
        std::string(from, static_cast<std::size_t>(to - from)), {first.line, first.column}, false});
    return body;
  }
  if (literal == nullptr) {
    return std::nullopt;
  }
  if (language == "plpgsql") {
    // The statement's text, from its first token to its last (views into the one text).
    const char* from = tokens.front().text.data();
    const char* to = tokens.back().text.data() + tokens.back().text.size();
    if (to <= from) {
      return std::nullopt;
    }
    return plpgsql_body(*literal, std::string_view(from, static_cast<std::size_t>(to - from)));
  }
  if (language != "sql") {
    return std::nullopt;
  }
  auto decoded = decode(literal->text);
  Body body;
  if (!decoded) {
    return body;
  }
  const Source source{literal, std::move(*decoded)};
  body.pieces.push_back(Piece{source.decoded.value, source.at(0), false});
  return body;
}

void for_each_statement(const Piece& piece,
                        const std::function<void(std::span<const Token>)>& visit) {
  std::vector<Token> tokens;
  sql::TokenStream stream(piece.text, sql::Quoting::postgres);
  Token token{};
  while (stream.next(token)) {
    if (token.kind == TokenKind::comment) {
      continue;
    }
    if (is_punct(token, ';')) {
      if (!tokens.empty()) {
        visit(tokens);
      }
      tokens.clear();
      continue;
    }
    const report::Position at = in_file(piece.at, {token.line, token.column});
    token.line = at.line;
    token.column = at.column;
    tokens.push_back(token);
  }
  if (!tokens.empty()) {
    visit(tokens);
  }
}

}  // namespace marbleton::analyzer::bodies
