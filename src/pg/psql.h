#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "pg/plan.h"
#include "sys/environment.h"
#include "sys/process.h"

// Obtaining a real execution plan by running the query through PostgreSQL's `psql` client.
namespace marbleton::pg {

// Written to standard error before psql starts: ANALYZE really executes the statement.
inline constexpr std::string_view kExplainRunNotice =
    "Executing EXPLAIN (ANALYZE, BUFFERS) via psql; query will run on the database.";

// Fails when `sql` still holds template markers ("{{" or "{%" anywhere, comments and string
// literals included), which cannot be executed before they are compiled.
Result<void> reject_templated_sql(std::string_view sql);

// Runs "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) " + `sql` through `run_process` as
//   psql [-d $DATABASE_URL] -X -q -t -A -c <command>
// (an argument list, never a shell; "-d" only when DATABASE_URL is set) and condenses the plan
// psql prints with `parse_explain_json`. The statement really executes on the database.
// Fails when neither DATABASE_URL nor PGHOST is in `env` (before anything runs), when the SQL
// holds a NUL byte (an argument cannot carry one, and a cut-off statement must not run), when
// psql cannot be started or exits with failure (its standard error in the message), when it
// prints nothing but white space, and with the errors of `parse_explain_json`.
Result<PlanSummary> run_explain_via_psql(std::string_view sql, const sys::EnvMap& env,
                                         const sys::ProcessRunner& run_process);

}  // namespace marbleton::pg
