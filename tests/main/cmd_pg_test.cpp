#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>

#include "main/commands.h"
#include "support/support.h"

namespace marbleton {
namespace {

constexpr const char* kNotice =
    "Executing EXPLAIN (ANALYZE, BUFFERS) via psql; query will run on the database.\n";

// Everything a command needs, with psql replaced by a lambda that records what it was given
// and what had been written to standard error by then.
struct Harness {
  cli::Args args;
  config::TessalineConfig config;
  RunSettings settings;
  sys::EnvMap env{{"PGHOST", "db"}};
  std::vector<std::vector<std::string>> calls;
  std::string err_at_call;
  std::ostringstream out;
  std::ostringstream err;
  std::string psql_output = testing::fixture("pg/seq_scan.json");
  std::optional<std::chrono::milliseconds> time_limit;
  sys::ProcessRunner runner = [this](const std::vector<std::string>& argv,
                                     const sys::ProcessOptions& options) {
    calls.push_back(argv);
    time_limit = options.time_limit;
    err_at_call = err.str();
    sys::ProcessOutput output;
    output.exit_code = 0;
    output.stdout_text = psql_output;
    return Result<sys::ProcessOutput>(output);
  };

  Result<int> explain(const std::string& file) {
    return run_pg_explain(cli::PgExplain{file}, {args, config, settings, env, runner}, out, err);
  }
  Result<int> explain_run(std::optional<std::string> file, std::optional<std::string> sql,
                          std::optional<std::uint64_t> psql_timeout = std::nullopt) {
    return run_pg_explain_run(cli::PgExplainRun{std::move(file), std::move(sql), psql_timeout},
                              {args, config, settings, env, runner}, out, err);
  }
};

TEST(PgExplainCommand, TextAndJson) {
  for (bool json : {false, true}) {
    Harness h;
    h.args.json = json;
    auto status = h.explain(testing::fixture_path("pg/sort_spill.json"));
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(h.out.str(),
              testing::fixture(json ? "pg/sort_spill.summary.json" : "pg/sort_spill.txt"));
    EXPECT_EQ(h.err.str(), "");
  }
}

TEST(PgExplainCommand, Errors) {
  testing::TempDir dir;
  const auto latin1 = dir.write("latin1.json", "{\"Plan\": {\"Alias\": \"caf\xE9\"}}");
  const auto broken = dir.write("broken.json", "{\"Plan\": ");
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {(dir.path() / "missing.json").string(),
       "failed to read " + (dir.path() / "missing.json").string() + ": No such file or directory"},
      {dir.path().string(), "failed to read " + dir.path().string() + ": Is a directory"},
      {latin1.string(),
       "failed to read " + latin1.string() + ": stream did not contain valid UTF-8"},
      {broken.string(),
       "failed to parse EXPLAIN JSON: [json.exception.parse_error.101] parse error at line 1, "
       "column 10: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Harness h;
    auto status = h.explain(c.file);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), c.message);
    EXPECT_EQ(h.out.str(), "");
  }
}

TEST(PgExplainRunCommand, WarnsThenRunsAndPrints) {
  for (bool json : {false, true}) {
    Harness h;
    h.args.json = json;
    auto status = h.explain_run(std::nullopt, "SELECT * FROM orders");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(h.err_at_call, kNotice);
    EXPECT_EQ(h.err.str(), kNotice);
    EXPECT_EQ(h.out.str(), testing::fixture(json ? "pg/seq_scan.summary.json" : "pg/seq_scan.txt"));
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0].end()[-3], "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT * FROM orders");
  }
}

TEST(PgExplainRunCommand, TheFileWinsOverSql) {
  testing::TempDir dir;
  const auto file = dir.write("q.sql", "select * from orders where id = 1;\n");
  Harness h;
  auto status = h.explain_run(file.string(), "select 2");
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].end()[-3],
            "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) select * from orders where id = 1;\n");
}

// psql's time limit: --psql-timeout, else the configuration's psql_timeout_seconds when it is in
// range, else ten minutes, as git and aws get. A limit outside the range ends the run before
// anything runs.
TEST(PgExplainRunCommand, TimeLimitFromTheCommandLineTheConfigurationOrTheDefault) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> option;
    std::optional<std::int64_t> configured;
    std::optional<long long> seconds;  // none: refused
  };
  const Case cases[] = {
      {"default", std::nullopt, std::nullopt, 600},
      {"configured", std::nullopt, 5, 5},
      {"configured out of range", std::nullopt, 0, 600},
      {"command line", 7, 5, 7},
      {"command line zero", 0, std::nullopt, std::nullopt},
      {"command line too long", 4294967296, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.config.psql_timeout_seconds = c.configured;
    auto status = h.explain_run(std::nullopt, "select 1", c.option);
    if (!c.seconds) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message,
                "--psql-timeout must be 1 to 4294967295 seconds, not " + std::to_string(*c.option));
      EXPECT_TRUE(h.calls.empty());
      EXPECT_EQ(h.err.str(), "");
      continue;
    }
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_TRUE(h.time_limit);
    EXPECT_EQ(h.time_limit->count(), *c.seconds * 1000);
  }
}

TEST(PgExplainRunCommand, Errors) {
  testing::TempDir dir;
  const auto templated = dir.write("model.sql", "select 1 -- {% if x %}\n");
  const std::string missing = (dir.path() / "missing.sql").string();
  const std::string kTemplated =
      "Templated SQL detected (Jinja/dbt). Provide compiled SQL for pg-explain-run (e.g., dbt "
      "compile -> target/compiled/...sql).";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> sql;
    sys::EnvMap env;
    std::string message;
    bool warned;
  };
  const Case cases[] = {
      {"no input",
       std::nullopt,
       std::nullopt,
       {{"PGHOST", "db"}},
       R"(Provide --file <sql.sql> or --sql "..." for pg-explain-run)",
       false},
      {"unreadable file, even with --sql",
       missing,
       "select 1",
       {{"PGHOST", "db"}},
       "failed to read " + missing + ": No such file or directory",
       false},
      {"templated --sql", std::nullopt, "select * from {{ ref('orders') }}", {}, kTemplated, false},
      {"templated file", templated.string(), std::nullopt, {{"PGHOST", "db"}}, kTemplated, false},
      {"no connection variables: after the warning",
       std::nullopt,
       "select 1",
       {},
       "Set DATABASE_URL or PGHOST/PGUSER/PGDATABASE env vars for pg-explain-run",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.env = c.env;
    auto status = h.explain_run(c.file, c.sql);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), c.message);
    EXPECT_EQ(h.err.str(), c.warned ? kNotice : "");
    EXPECT_EQ(h.out.str(), "");
    EXPECT_TRUE(h.calls.empty());
  }
}

}  // namespace
}  // namespace marbleton
