#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rule_table.h"
#include "sql/psql_script.h"

// What psql does with a file beyond handing its statements to the server: the meta-commands
// that run files, shell commands or SQL built at run time, and the places where the server's
// reading of the file ends a statement elsewhere than the common reading does.
namespace marbleton::analyzer {

// Judges one include (\i, \ir, \include, \include_relative) found at `at`: appends its hits to
// `hits` (PSQL_INCLUDE when it cannot be reviewed, else the included file's own).
using IncludeJudge = std::function<void(const sql::MetaCommand& command, report::Position at,
                                        std::vector<RuleHit>& hits)>;

// The hits of PG_AMBIGUOUS_BOUNDARY, PSQL_SHELL and PSQL_UNREVIEWABLE in `sql`, read as `script`
// (sql::read_psql_script of `sql`), and those `judge` gives each include, in text order; without
// a judge each include is a PSQL_INCLUDE hit. Linear in the length of `sql`.
std::vector<RuleHit> psql_layer_hits(std::string_view sql, const sql::PsqlScript& script,
                                     const IncludeJudge& judge = nullptr);

// True for the meta-commands that run another file.
bool is_include(const sql::MetaCommand& command);

// The file an include names, as psql reads its argument: quotes removed (doubled quotes and
// backslash escapes undone in '...'); nothing when psql would build it at run time (a
// variable, a backquoted command) or when there is none.
std::optional<std::string> included_name(const sql::MetaCommand& command);

}  // namespace marbleton::analyzer
