#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

// pgparse/: PostgreSQL's own grammar (libpg_query), one statement at a time, for the readers that
// need the server's tree rather than the lexer's tokens. Includes error/ only.
//
// The library recurses as deep as its input nests and crashes on a stack of ordinary size, so
// every call runs on a worker thread with a large stack (one per calling thread, kept for its
// life), and a statement over `kMaxStatementBytes` is refused before the library sees it. The
// calls are pure: text in, values out; a syntax error is an error value, never a crash or an
// exception.
namespace marbleton::pgparse {

// The largest statement handed to the library. The worker's stack is sized for the deepest
// expression a statement of this size can spell.
inline constexpr std::size_t kMaxStatementBytes = std::size_t{1} << 20;

// What a statement of a PL/pgSQL body does with SQL.
enum class BodyKind {
  statement,  // a SQL statement the body runs as written (CREATE INDEX ..., PERFORM f())
  dynamic,    // EXECUTE of a string computed at run time: what it runs is not in the text
};

// One SQL statement or dynamic EXECUTE of a PL/pgSQL body, in the order the body holds them.
struct BodyStatement {
  BodyKind kind = BodyKind::statement;
  // For a statement: its text as the body holds it, without the final semicolon (PERFORM x is
  // given as the SELECT x it runs). For a dynamic EXECUTE: the expression that builds the string.
  std::string text;
  // The line of the body it is on, 1 for the body's first line.
  std::size_t line = 1;
};

// The SQL statements that the PL/pgSQL code `body` (the text of a DO block or of a function's
// AS string, already unquoted) runs, as PostgreSQL's PL/pgSQL parser reads it: those of nested
// blocks, branches, loops and exception handlers included, in text order. An error when the body
// is not valid PL/pgSQL or is larger than kMaxStatementBytes.
Result<std::vector<BodyStatement>> plpgsql_statements(std::string_view body);

// The same for the body of the routine that `create_statement` defines: one CREATE FUNCTION or
// CREATE PROCEDURE statement in LANGUAGE plpgsql with its body given AS a string, read with its
// signature (so that RETURN QUERY, RETURN with a value and trigger records are understood). An
// error for any other statement, and as plpgsql_statements gives them.
Result<std::vector<BodyStatement>> plpgsql_routine_statements(std::string_view create_statement);

// The server's parse tree of `sql` (one statement or more) as libpg_query's JSON. An error when
// the text does not parse or is larger than kMaxStatementBytes.
Result<std::string> parse_tree(std::string_view sql);

}  // namespace marbleton::pgparse
