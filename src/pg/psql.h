#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "pg/plan.h"
#include "sys/environment.h"
#include "sys/process.h"

// Obtaining a real execution plan by running the query through PostgreSQL's `psql` client.
namespace marbleton::pg {

// Written to standard error before psql starts: ANALYZE really executes the statement.
inline constexpr std::string_view kExplainRunNotice =
    "Executing EXPLAIN (ANALYZE, BUFFERS) via psql; query will run on the database.";

// How long psql may run when neither the command line nor the configuration says, the same as
// git and aws get.
inline constexpr std::chrono::seconds kDefaultPsqlTimeLimit{600};

// psql's connection time-out, in seconds, when the user's environment sets none.
inline constexpr std::string_view kConnectTimeoutSeconds = "30";

// Fails when `sql` still holds template markers ("{{" or "{%" anywhere, comments and string
// literals included), which cannot be executed before they are compiled.
Result<void> reject_templated_sql(std::string_view sql);

// The longest argument Linux passes to a program (MAX_ARG_STRLEN), its terminating NUL included.
inline constexpr std::size_t kMaxArgumentBytes = 32 * 4096;

// Fails when `sql` holds more than one statement as the PostgreSQL server reads it
// (sql::Quoting::postgres): a semicolon outside string literals, quoted identifiers and
// comments that is followed by anything but white space, comments and further semicolons.
// Fails as well when a plain '...' literal would end elsewhere with standard_conforming_strings
// off (a backslash before a quote), since the split would then depend on the server's setting.
Result<void> reject_multiple_statements(std::string_view sql);

// A connection string with its password taken out, so the password can travel in psql's
// environment (PGPASSWORD) instead of its argument list, which every local user can read.
struct ConnectionString {
  std::string without_password;
  std::optional<std::string> password;  // decoded, as psql would use it
  // Every form in which the password appeared (as written, decoded), to mask in messages.
  std::vector<std::string> secrets;
};

// Takes the password out of a postgresql:// or postgres:// URI (user:password@ and the
// "password" query parameter, percent-decoded) or of a keyword/value string (password=...,
// quoted or not). Text of any other form is returned unchanged. Never fails.
ConnectionString split_password(std::string_view connection);

// `text` with every non-empty secret replaced by "***".
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

// Runs "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) " + `sql` through `run_process` as
//   psql [-d $DATABASE_URL without its password] -X -q -t -A -v ON_ERROR_STOP=1
//        -c BEGIN -c <command> -c ROLLBACK
// (an argument list, never a shell; "-d" only when DATABASE_URL is set) and condenses the plan
// psql prints with `parse_explain_json`. The statement really executes, inside a transaction
// that is always rolled back (psql stops at an error, and the server rolls back the open
// transaction when psql leaves), so its changes never stay. The password of DATABASE_URL goes
// to psql as PGPASSWORD, PGCONNECT_TIMEOUT is set when `env` has none, and PGCLIENTENCODING is
// always UTF8 (the SQL's encoding, in which the one-statement check read it).
// psql is asked to cancel the query (SIGINT) before it is ended when this process is stopped or
// when it runs longer than `time_limit`; the failure then says so ("psql failed: timed out after
// 10 seconds: ..." with psql's own words after it).
// Fails when neither DATABASE_URL nor PGHOST is in `env` (before anything runs), when the SQL
// holds a NUL byte (an argument cannot carry one, and a cut-off statement must not run), is too
// long for one argument (kMaxArgumentBytes) or holds more than one statement, when psql cannot be
// started or fails (its trimmed standard error in the message), when it prints nothing but white
// space, and with the errors of `parse_explain_json`. The password never appears in a message: it
// is masked as "***".
Result<PlanSummary> run_explain_via_psql(std::string_view sql, const sys::EnvMap& env,
                                         const sys::ProcessRunner& run_process,
                                         std::chrono::seconds time_limit = kDefaultPsqlTimeLimit);

}  // namespace marbleton::pg
