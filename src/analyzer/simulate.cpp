#include "analyzer/simulate.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sql/lexer.h"
#include "sql/psql_script.h"
#include "sql/scan.h"
#include "text/terminal.h"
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
// True when the last token of `inner` is a "--" comment, which a ';' on the same line would join.
bool ends_in_line_comment(std::string_view inner) {
  const std::vector<sql::Token> tokens = sql::lex(inner);
  return !tokens.empty() && tokens.back().kind == sql::TokenKind::comment &&
         tokens.back().text.starts_with("--");
}

std::string preview(std::string_view inner, bool limited, bool plain_query, std::size_t limit) {
  const std::string limit_text = std::to_string(limit);
  if (limited) {
    return std::string(inner) + (ends_in_line_comment(inner) ? "\n;" : ";");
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

// The query the preview shows: without its closing semicolons, also those that only comments
// follow ("SELECT * FROM t; -- note"), and without semicolons before the query. Left there, a
// closing one would end the query before the LIMIT appended after the comments (the query would
// run unbounded, then the LIMIT fail as a statement of its own), and a leading one would end the
// preview's own SELECT before the query.
std::string inner_query(std::string_view sql) {
  const std::string_view inner = without_closing_semicolons(sql);
  const std::vector<sql::Token> tokens = sql::lex(inner);
  const auto significant = [&](std::size_t i) {
    return tokens[i].kind != sql::TokenKind::comment &&
           !(tokens[i].kind == sql::TokenKind::punct && tokens[i].text == ";");
  };
  std::size_t first = 0;
  while (first < tokens.size() && !significant(first)) {
    ++first;
  }
  std::size_t last = tokens.size();
  while (last > first && !significant(last - 1)) {
    --last;
  }
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if ((i < first || i >= last) && tokens[i].kind == sql::TokenKind::punct) {
      out.append(inner.substr(copied, tokens[i].offset - copied));
      copied = tokens[i].offset + 1;
    }
  }
  if (copied == 0) {
    return std::string(inner);
  }
  out.append(inner.substr(copied));
  return std::string(text::trim(out));
}

// The text the LIMIT decision reads: `inner` without its comments, and with every string and
// quoted identifier overwritten by as many 'x' bytes, so that a "limit" inside one is no word of
// its own while the words around it split as before. Lower-cased.
std::string limit_probe(std::string_view inner) {
  std::string probe;
  probe.reserve(inner.size());
  sql::TokenStream stream(inner);
  sql::Token token{};
  std::size_t copied = 0;
  while (stream.next(token)) {
    probe.append(inner.substr(copied, token.offset - copied));
    copied = token.offset + token.text.size();
    if (token.kind == sql::TokenKind::comment) {
      continue;
    }
    if (token.kind == sql::TokenKind::string || token.kind == sql::TokenKind::quoted_identifier) {
      probe.append(token.text.size(), 'x');
    } else {
      probe.append(token.text);
    }
  }
  probe.append(inner.substr(copied));
  return text::lower_ascii(probe);
}

// Words that change data or schema wherever they stand: a data-changing CTE runs whatever the
// query around it reads, and SELECT ... INTO creates a table.
constexpr std::array<std::string_view, 12> kChangingWords = {
    "insert", "update", "delete", "merge", "upsert", "truncate",
    "drop",   "create", "alter",  "grant", "revoke", "into",
};

// Commands that are no query, at the start of a statement. Wrapped in the preview subquery they
// would not parse, but one that carries a LIMIT would be passed on unchanged.
constexpr std::array<std::string_view, 44> kCommandWords = {
    "do",         "call",    "exec",    "execute",    "copy",     "vacuum",  "analyze",
    "analyse",    "cluster", "reindex", "refresh",    "lock",     "comment", "set",
    "reset",      "begin",   "start",   "commit",     "rollback", "abort",   "end",
    "savepoint",  "release", "prepare", "deallocate", "discard",  "listen",  "notify",
    "unlisten",   "load",    "import",  "reassign",   "security", "rename",  "use",
    "checkpoint", "msck",    "unload",  "put",        "remove",   "undrop",  "optimize",
    "declare",    "replace",
};

template <std::size_t N>
bool is_one_of(const sql::Token& token, const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (sql::is_keyword(token, word)) {
      return true;
    }
  }
  return false;
}

std::string upper(std::string_view word) {
  std::string result(word);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return result;
}

std::string position_of(const sql::Token& token) {
  return "line " + std::to_string(token.line) + ", column " + std::to_string(token.column);
}

const char* unterminated_kind(sql::TokenKind kind) {
  switch (kind) {
    case sql::TokenKind::comment:
      return "comment";
    case sql::TokenKind::string:
      return "string";
    case sql::TokenKind::quoted_identifier:
      return "quoted identifier";
    case sql::TokenKind::template_block:
      return "template block";
    default:
      return "token";
  }
}

// The token that runs past the end of `inner` when a line feed and a semicolon follow it: a
// comment, string, quoted identifier or template block left open. Every other token ends at
// white space.
std::optional<sql::Token> unterminated_token(std::string_view inner) {
  std::string extended(inner);
  extended += "\n;";
  sql::TokenStream stream(extended);
  sql::Token token{};
  while (stream.next(token)) {
    if (token.offset >= inner.size()) {
      break;
    }
    if (token.offset + token.text.size() > inner.size()) {
      return token;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<void> check_previewable(std::string_view sql) {
  const std::string_view inner = without_closing_semicolons(sql);
  if (const auto open = unterminated_token(inner)) {
    return fail(std::string("cannot preview SQL that ends inside an unterminated ") +
                unterminated_kind(open->kind) + " (opened at " + position_of(*open) + ")");
  }
  const std::vector<sql::Token> tokens = sql::lex(inner);
  const std::vector<sql::TokenRange> statements = sql::split_statements(tokens);
  if (statements.size() > 1) {
    return fail("cannot preview SQL that holds " + std::to_string(statements.size()) +
                " statements; a preview is one query (the second starts at " +
                position_of(tokens[statements[1].begin]) + ")");
  }
  // The preview is pasted into psql and run: the statements psql and the server see count too,
  // where quotes, comments and meta-commands cut the text elsewhere.
  const sql::PsqlScript script = sql::read_psql_script(inner);
  const std::vector<sql::Token> server_tokens = sql::lex(script.text, sql::Quoting::postgres);
  const std::vector<sql::TokenRange> server_statements = sql::split_statements(server_tokens);
  if (server_statements.size() > 1) {
    return fail("cannot preview SQL that holds " + std::to_string(server_statements.size()) +
                " statements as PostgreSQL and psql read it; a preview is one query (the second "
                "starts at " +
                position_of(server_tokens[server_statements[1].begin]) + ")");
  }
  // Where the readings end a statement at different places, what the server runs is not what
  // the preview was built from: "x <> 'C:\' ; -- '" ends at the ';' for the server only, and the
  // LIMIT appended after the comment would bound nothing it runs.
  if (!script.template_block) {
    if (const auto at_offset = sql::first_boundary_disagreement(script)) {
      const text::LineColumn at = text::line_column_at(inner, *at_offset);
      return fail(
          "cannot preview SQL that PostgreSQL and psql end at another place than other "
          "readings do (at line " +
          std::to_string(at.line) + ", column " + std::to_string(at.column) +
          "); write literals and comments that every reading ends alike");
    }
  }
  // psql drops the rest of a line from a NUL byte on: the preview would not run as written.
  if (script.nul) {
    const text::LineColumn at = text::line_column_at(inner, *script.nul);
    return fail("cannot preview SQL that holds a NUL byte (at line " + std::to_string(at.line) +
                ", column " + std::to_string(at.column) + ")");
  }
  // psql runs a meta-command of the pasted preview itself: \g and its kin would send the query
  // before the LIMIT, others do what no preview should.
  if (!script.commands.empty()) {
    const sql::MetaCommand& command = script.commands.front();
    const text::LineColumn at = text::line_column_at(inner, command.offset);
    return fail("cannot preview SQL that holds a psql meta-command (\\" +
                text::escape_terminal_controls(command.name) + " at line " +
                std::to_string(at.line) + ", column " + std::to_string(at.column) +
                "); a preview is one query that psql sends as it is");
  }
  bool statement_start = true;
  const sql::Token* previous = nullptr;
  for (const sql::Token& token : tokens) {
    if (token.kind == sql::TokenKind::comment) {
      continue;
    }
    if (token.kind == sql::TokenKind::template_block ||
        (token.kind == sql::TokenKind::punct && token.text == "(")) {
      previous = &token;
      continue;
    }
    if (token.kind == sql::TokenKind::punct && token.text == ";") {
      statement_start = true;
      previous = &token;
      continue;
    }
    const bool qualified =
        previous != nullptr && previous->kind == sql::TokenKind::punct && previous->text == ".";
    // FOR UPDATE and FOR NO KEY UPDATE lock the rows a SELECT reads; they change nothing.
    const bool locking = sql::is_keyword(token, "update") && previous != nullptr &&
                         (sql::is_keyword(*previous, "for") || sql::is_keyword(*previous, "key"));
    if (!qualified && !locking && is_one_of(token, kChangingWords)) {
      return fail("cannot preview SQL that changes data or schema: " + upper(token.text) + " at " +
                  position_of(token));
    }
    if (statement_start && is_one_of(token, kCommandWords)) {
      return fail("cannot preview a " + upper(token.text) + " command (at " + position_of(token) +
                  "); a preview is one read-only query");
    }
    statement_start = false;
    previous = &token;
  }
  return {};
}

std::string build_preview_sql_precise(std::string_view sql, std::size_t limit) {
  const std::string inner = inner_query(sql);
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
  const std::string inner = inner_query(sql);
  const std::string probe = text::lower_ascii(sql::strip_sql_comments(inner));
  return preview(inner, has_limit(limit_probe(inner)),
                 probe.starts_with("select ") || probe.starts_with("with "), limit);
}

}  // namespace marbleton::analyzer
