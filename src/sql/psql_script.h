#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A SQL file as `psql -f` reads it and the server then runs it: psql's backslash meta-commands
// taken out of the SQL, the statements cut where psql sends them and the server splits them, and
// the literals read with the server's standard_conforming_strings as the file sets it. Never
// fails; linear in the length of the text.
namespace marbleton::sql {

// One backslash meta-command, as psql reads it: from the backslash to the end of its line, or to
// an unquoted backslash (a "\\" there ends it and the line goes on as SQL).
struct MetaCommand {
  std::string name;        // after the backslash: "ir", "g", "!", "echo"
  std::string argument;    // the rest, as written, white space trimmed at both ends
  std::size_t offset = 0;  // of the backslash
  std::size_t end = 0;     // one past its last byte
  // A backquoted part of an argument, which psql hands to a shell.
  bool backquote = false;
  // An argument of the form "|command": \g, \gx, \o and \w write to a shell command's input.
  bool pipe = false;
};

struct PsqlScript {
  // The text the server's lexer (Quoting::postgres) reads, byte for byte as long as the input so
  // that offsets, lines and columns stay those of the file: every meta-command blanked (its line
  // feed kept); one that sends the query buffer (\g and its kin) or resets it (\r) written as a
  // ';' on its backslash; "\;" as " ;"; a ';' at which psql does not end the statement (inside
  // parentheses, or inside the BEGIN ... END body of a CREATE FUNCTION or PROCEDURE, counted as
  // psql 15 counts them) blanked; under standard_conforming_strings off each backslash-escaped
  // quote of a plain literal written as two quotes; and the rest of a line from a NUL byte on
  // blanked, as psql drops it; the data lines of a COPY FROM STDIN blanked; a leading byte order
  // mark kept (psql skips it, and so does the lexer, counting it as no column). Where
  // "\\" ends a meta-command and the line goes on as SQL, psql joins that SQL to what came before
  // the backslash: the rest of the line is moved there (the line's length kept by spaces at its
  // end). Every ';' token left ends one statement the server runs.
  std::string text;
  std::vector<MetaCommand> commands;
  // The data lines of each COPY ... FROM STDIN (and \copy ... from stdin), which psql hands to
  // the server as data up to a line "\." (included): byte ranges [first, second), blanked in
  // `text`.
  std::vector<std::pair<std::size_t, std::size_t>> copy_data;
  // Where ":name", ":'name'" or ":\"name\"" stands in the SQL: psql replaces it with a variable's
  // value before the server sees it.
  std::vector<std::size_t> variables;
  // The first NUL byte.
  std::optional<std::size_t> nul;
  // The first "{{", "{%" or "{#" outside what the server reads as literals, names and comments:
  // the file is a template (a dbt model), rendered before any server sees it.
  std::optional<std::size_t> template_block;
  // Where statements end, as byte offsets of their terminating ';': `server_ends` those of the
  // file's own ';' bytes that end a statement in `text`; `common_ends` those the lexer's common
  // reading ends a statement at (by the same nesting rules), meta-commands left out. Both in
  // text order; where they differ, the two readings disagree on what the server runs.
  std::vector<std::size_t> server_ends;
  std::vector<std::size_t> common_ends;
};

PsqlScript read_psql_script(std::string_view sql);

// The first offset at which the two readings of `script` end a statement differently, or nothing.
std::optional<std::size_t> first_boundary_disagreement(const PsqlScript& script);

}  // namespace marbleton::sql
