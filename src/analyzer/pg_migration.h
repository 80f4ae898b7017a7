#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rule_table.h"
#include "sql/lexer.h"

// Migration safety for PostgreSQL: the schema changes that lock a busy table for a long time or
// break the application that is running while they deploy. Read from the SQL lexer's tokens,
// statement by statement, with what earlier statements of the same file created in mind. The
// rules are the `pg_` rows of the rule table, which hold their texts; the engine applies them
// only under the postgres dialect.
namespace marbleton::analyzer {

// The hazards of the migration `sql`: hits of the `pg_` rules only, each at the first token of
// the statement or ALTER TABLE action that fires it (1-based line, column in characters, as the
// lexer counts them), ordered by position and, at one position, by rule.
// Judged per statement and per action of an ALTER TABLE; a table created (or an index built)
// earlier in the same text counts as new, and nothing fires for changes to it. Names are read
// as the server reads them (U&"..." decoded, only ASCII white space between words, 63 bytes)
// and an unqualified one is resolved with the search path the text sets; IF NOT EXISTS makes
// nothing new, and what a transaction block that rolls back created is gone again. The
// statements a DO block runs are judged as run in its place, at their lines in the text; a
// dynamic EXECUTE of a built string is PG_DYNAMIC_SQL. A function or procedure body is judged
// where the text first calls the routine, and as PG_UNCALLED_ROUTINE_HAZARD when it never does.
// PG_MISSING_LOCK_TIMEOUT fires at most once, at the first statement that takes a SHARE or
// stronger lock on an existing table while no lock_timeout is in force: one the server reads
// as more than zero milliseconds, set for the session or (SET LOCAL) inside the transaction
// block still open. Linear in the length of `sql` (PostgreSQL's parser reads DO and PL/pgSQL
// routine statements only, each once, on statements up to its size limit); memory bounded by
// its longest statement, the names it creates and the bodies of the routines it defines; never
// fails.
// How the detector reads its text.
struct MigrationReading {
  // The server's (Quoting::postgres) for the text of a file psql runs as sql::read_psql_script
  // gives it, meta-commands already taken out; the common reading for a template file.
  sql::Quoting quoting = sql::Quoting::postgres;
  // Answers a text that may_hold_migration_hazard clears without lexing it; off only to check
  // the prefilter against the detector.
  bool prefilter = true;
};

std::vector<RuleHit> detect_migration_hazards(std::string_view sql,
                                              const MigrationReading& reading = {});

// The detector's prefilter: false only when no statement of `sql` can start with a command some
// rule fires on, in either reading. Looks at the text's start and after every ';' byte only.
bool may_hold_migration_hazard(std::string_view sql);

// A statement of a DO block or routine body that the migration runs (or, `runs` false, that
// only a call from outside would run), for the rules the migration detector does not judge.
struct EmbeddedStatement {
  std::string text;     // one statement or several, as the body holds them
  report::Position at;  // where its first byte is in the migration
  bool runs = true;
};

// A body the migration detector read from its tokens, not from the server's tree.
struct BodyWarning {
  report::Position at;  // the body's literal
  std::string message;
};

struct MigrationResult {
  std::vector<RuleHit> hits;  // as detect_migration_hazards returns them
  std::vector<EmbeddedStatement> embedded;
  // Bodies over the PostgreSQL parser's size limit, read from their tokens instead.
  std::vector<BodyWarning> warnings;
};

// The hits of detect_migration_hazards, with the statements of the bodies it read.
MigrationResult read_migration(std::string_view sql, const MigrationReading& reading = {});

// The warnings of read_migration(sql) as standard error shows them, one line each:
// "{where}:{line}:{column}: warning: {message}"; empty at once under another dialect than
// postgres and for a text no larger than the parser's limit, which no body can exceed.
std::string body_warning_text(std::string_view where, std::string_view sql, Dialect dialect);

}  // namespace marbleton::analyzer
