#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "report/records.h"
#include "sql/lexer.h"

// The SQL inside DO blocks and routine bodies, for the migration detector: to the lexer a body
// is one string, to the server it is statements that run (a DO block at once, a function or
// procedure when it is called). PostgreSQL's PL/pgSQL parser reads a PL/pgSQL body; a body in
// SQL (an AS string or BEGIN ATOMIC) is read with the lexer. Every piece keeps where it is in
// the file, so that what it fires points at its line there.
namespace marbleton::analyzer::bodies {

// One statement of a body (or several, for a body in SQL), or a dynamic EXECUTE.
struct Piece {
  std::string text;       // for a dynamic EXECUTE, the expression that builds the string
  report::Position at{};  // where its first byte is in the file
  bool dynamic = false;
};

// What a body runs, in text order. A body that is not tree-parsed (larger than the parser's
// limit, or not valid PL/pgSQL, which the server refuses to run) is read from its tokens as well
// as they can be: each statement from a command word that starts it. The size limit says so in
// `warning`, at the body's place.
struct Body {
  std::vector<Piece> pieces;
  std::optional<std::string> warning;
  report::Position warning_at{};
};

// The body of the DO statement `tokens` (DO [LANGUAGE name] body [LANGUAGE name]); nothing for
// a language other than PL/pgSQL. `depth` counts the DO blocks this one is inside; a DO block
// nested deeper than a few is not read (a dynamic piece stands for it).
std::optional<Body> do_block(std::span<const sql::Token> tokens, std::size_t depth);

// The body of a CREATE FUNCTION or CREATE PROCEDURE statement `tokens` (from its first token),
// in PL/pgSQL or SQL; nothing for other languages or when it has none.
std::optional<Body> routine_body(std::span<const sql::Token> tokens);

// The statements of `piece`, each as the tokens the file holds (comments left out, positions
// those of the file), without the semicolons between them.
void for_each_statement(const Piece& piece,
                        const std::function<void(std::span<const sql::Token>)>& visit);

// `inner`, a place in a text whose first byte is at `base`, as a place in the file.
report::Position in_file(report::Position base, report::Position inner);

}  // namespace marbleton::analyzer::bodies
