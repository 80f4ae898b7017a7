#include "pg/psql.h"

#include <optional>
#include <vector>

#include "sys/files.h"
#include "text/text.h"
#include "text/utf8.h"

namespace marbleton::pg {

namespace {

constexpr std::string_view kExplainPrefix = "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) ";

// A variable that is unset or not valid UTF-8 counts as missing; an empty value is present.
std::optional<std::string> unicode_variable(const sys::EnvMap& env, const std::string& name) {
  auto value = sys::env_value(env, name);
  if (!value || !text::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<void> reject_templated_sql(std::string_view sql) {
  if (sql.find("{{") != std::string_view::npos || sql.find("{%") != std::string_view::npos) {
    return fail(
        "Templated SQL detected (Jinja/dbt). Provide compiled SQL for pg-explain-run (e.g., dbt "
        "compile -> target/compiled/...sql).");
  }
  return {};
}

Result<PlanSummary> run_explain_via_psql(std::string_view sql, const sys::EnvMap& env,
                                         const sys::ProcessRunner& run_process) {
  const auto database_url = unicode_variable(env, "DATABASE_URL");
  const auto pghost = unicode_variable(env, "PGHOST");
  if (!database_url && !pghost) {
    return fail("Set DATABASE_URL or PGHOST/PGUSER/PGDATABASE env vars for pg-explain-run");
  }
  // The child's argument is a C string: everything after a NUL would be cut off silently and a
  // different statement (say, a DELETE without its WHERE) would run.
  if (sql.find('\0') != std::string_view::npos) {
    return fail("SQL for pg-explain-run contains a NUL byte, which psql cannot be given");
  }

  std::vector<std::string> argv{"psql"};
  if (database_url) {
    argv.push_back("-d");
    argv.push_back(*database_url);
  }
  for (const char* flag : {"-X", "-q", "-t", "-A", "-c"}) {
    argv.emplace_back(flag);
  }
  // Starting with EXPLAIN, the text goes to the server as one query string; psql reads
  // backslash commands in "-c" only when the text starts with one.
  argv.push_back(std::string(kExplainPrefix) + std::string(sql));

  auto output = run_process(argv);
  if (!output) {
    return fail("failed to execute psql: " + output.error().display());
  }
  if (!output->success()) {
    return fail("psql failed: " + std::string(text::trim(text::utf8_lossy(output->stderr_text))));
  }
  const std::string text = text::utf8_lossy(output->stdout_text);
  const std::string_view plan = text::trim(text);
  if (plan.empty()) {
    return fail("psql returned empty EXPLAIN output");
  }
  return parse_explain_json(plan);
}

}  // namespace marbleton::pg
