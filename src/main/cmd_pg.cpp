#include <chrono>
#include <cstdint>
#include <string>

#include "main/commands.h"
#include "pg/plan.h"
#include "pg/psql.h"
#include "sys/files.h"

namespace marbleton {

namespace {

std::string render_summary(const pg::PlanSummary& summary, bool json) {
  return json ? pg::write_plan_json(summary) : pg::render_plan_text(summary);
}

Result<std::string> read_input_file(const std::string& path) {
  auto text = sys::read_text_input(path);
  if (!text) {
    return fail("failed to read " + path + ": " + text.error().display());
  }
  return text;
}

// --psql-timeout, else the configuration's psql_timeout_seconds when it is in range (its
// warning has told about any other value), else the default.
Result<std::chrono::seconds> psql_time_limit(const cli::PgExplainRun& command,
                                             const config::TessalineConfig& config) {
  if (command.psql_timeout) {
    const std::uint64_t seconds = *command.psql_timeout;
    if (seconds < 1 || seconds > static_cast<std::uint64_t>(config::kMaxPsqlTimeoutSeconds)) {
      return fail("--psql-timeout must be 1 to " + std::to_string(config::kMaxPsqlTimeoutSeconds) +
                  " seconds, not " + std::to_string(seconds));
    }
    return std::chrono::seconds(seconds);
  }
  if (const auto& seconds = config.psql_timeout_seconds;
      seconds && *seconds >= 1 && *seconds <= config::kMaxPsqlTimeoutSeconds) {
    return std::chrono::seconds(*seconds);
  }
  return pg::kDefaultPsqlTimeLimit;
}

}  // namespace

Result<int> run_pg_explain(const cli::PgExplain& command, const CommandContext& context,
                           std::ostream& out, std::ostream&) {
  auto text = read_input_file(command.file);
  if (!text) {
    return tl::unexpected(text.error());
  }
  auto summary = pg::parse_explain_json(*text);
  if (!summary) {
    return tl::unexpected(summary.error());
  }
  out << render_summary(*summary, context.args.json);
  return 0;
}

Result<int> run_pg_explain_run(const cli::PgExplainRun& command, const CommandContext& context,
                               std::ostream& out, std::ostream& err) {
  std::string sql;
  if (command.file) {
    auto text = read_input_file(*command.file);
    if (!text) {
      return tl::unexpected(text.error());
    }
    sql = std::move(*text);
  } else if (command.sql) {
    sql = *command.sql;
  } else {
    return fail(R"(Provide --file <sql.sql> or --sql "..." for pg-explain-run)");
  }
  if (auto templated = pg::reject_templated_sql(sql); !templated) {
    return tl::unexpected(templated.error());
  }
  if (auto single = pg::reject_multiple_statements(sql); !single) {
    return tl::unexpected(single.error());
  }

  auto time_limit = psql_time_limit(command, context.config);
  if (!time_limit) {
    return tl::unexpected(time_limit.error());
  }

  err << pg::kExplainRunNotice << "\n";
  err.flush();
  auto summary = pg::run_explain_via_psql(sql, context.env, context.run_process, *time_limit);
  if (!summary) {
    return tl::unexpected(summary.error());
  }
  out << render_summary(*summary, context.args.json);
  return 0;
}

}  // namespace marbleton
