#pragma once

#include <string_view>
#include <vector>

#include "analyzer/rule_table.h"
#include "sql/psql_script.h"

// What psql does with a file beyond handing its statements to the server: the meta-commands
// that run files, shell commands or SQL built at run time, and the places where the server's
// reading of the file ends a statement elsewhere than the common reading does.
namespace marbleton::analyzer {

// The hits of PG_AMBIGUOUS_BOUNDARY, PSQL_INCLUDE, PSQL_SHELL and PSQL_UNREVIEWABLE in `sql`,
// read as `script` (sql::read_psql_script of `sql`), in text order. An included file is not read
// here: each include is a hit. Linear in the length of `sql`.
std::vector<RuleHit> psql_layer_hits(std::string_view sql, const sql::PsqlScript& script);

}  // namespace marbleton::analyzer
