#include "pg/psql.h"

#include <gtest/gtest.h>

#include "support/support.h"
#include "text/utf8.h"

namespace marbleton::pg {
namespace {

using Argv = std::vector<std::string>;

constexpr const char* kPrefix = "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) ";

// A stand-in for psql that records its argument list and answers with `output`.
struct FakePsql {
  Result<sys::ProcessOutput> output;
  std::vector<Argv> calls;

  sys::ProcessRunner runner() {
    return [this](const Argv& argv) {
      calls.push_back(argv);
      return output;
    };
  }
};

sys::ProcessOutput exited(int code, std::string out, std::string err = "") {
  sys::ProcessOutput output;
  output.exit_code = code;
  output.stdout_text = std::move(out);
  output.stderr_text = std::move(err);
  return output;
}

const std::string kPlan = R"([{"Plan": {"Node Type": "Seq Scan", "Relation Name": "orders",
  "Actual Rows": 3, "Actual Loops": 1}, "Planning Time": 0.1, "Execution Time": 0.2}])";

TEST(RunExplainViaPsql, ArgumentList) {
  struct Case {
    const char* name;
    sys::EnvMap env;
    std::string sql;
    Argv argv;
  };
  const Case cases[] = {
      {"DATABASE_URL goes to -d, the SQL stays as given",
       {{"DATABASE_URL", "postgresql://app@db:5432/shop"}, {"PGHOST", "other"}},
       "select 1;\n",
       {"psql", "-d", "postgresql://app@db:5432/shop", "-X", "-q", "-t", "-A", "-c",
        std::string(kPrefix) + "select 1;\n"}},
      {"PGHOST alone: psql finds the rest itself",
       {{"PGHOST", "/run/postgresql"}, {"PGUSER", "u"}},
       "SELECT * FROM t",
       {"psql", "-X", "-q", "-t", "-A", "-c", std::string(kPrefix) + "SELECT * FROM t"}},
      {"an empty DATABASE_URL is present",
       {{"DATABASE_URL", ""}},
       "select 1",
       {"psql", "-d", "", "-X", "-q", "-t", "-A", "-c", std::string(kPrefix) + "select 1"}},
      {"a DATABASE_URL that is not UTF-8 counts as missing",
       {{"DATABASE_URL", "postgres://\xFF"}, {"PGHOST", ""}},
       "select 1",
       {"psql", "-X", "-q", "-t", "-A", "-c", std::string(kPrefix) + "select 1"}},
      {"shell syntax is just text in one argument",
       {{"DATABASE_URL", "-h evil; rm -rf ~"}},
       "select '$(touch x)' -- `id` \\! ls",
       {"psql", "-d", "-h evil; rm -rf ~", "-X", "-q", "-t", "-A", "-c",
        std::string(kPrefix) + "select '$(touch x)' -- `id` \\! ls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePsql psql{exited(0, kPlan), {}};
    auto summary = run_explain_via_psql(c.sql, c.env, psql.runner());
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->seq_scans, std::vector<std::string>{"orders"});
    ASSERT_EQ(psql.calls.size(), 1u);
    EXPECT_EQ(psql.calls[0], c.argv);
  }
}

TEST(RunExplainViaPsql, Failures) {
  sys::ProcessOutput killed;
  killed.signal = 9;
  killed.stdout_text = kPlan;
  struct Case {
    const char* name;
    sys::EnvMap env;
    std::string sql;
    Result<sys::ProcessOutput> output;
    std::string message;
    bool started;
  };
  const sys::EnvMap host{{"PGHOST", "db"}};
  const Case cases[] = {
      {"no connection variables",
       {{"PGUSER", "u"}, {"PGDATABASE", "d"}},
       "select 1",
       exited(0, kPlan),
       "Set DATABASE_URL or PGHOST/PGUSER/PGDATABASE env vars for pg-explain-run",
       false},
      {"connection variables that are not UTF-8",
       {{"DATABASE_URL", "\xC3"}, {"PGHOST", "\xFF"}},
       "select 1",
       exited(0, kPlan),
       "Set DATABASE_URL or PGHOST/PGUSER/PGDATABASE env vars for pg-explain-run",
       false},
      {"a NUL byte would cut the statement short", host,
       std::string("delete from t \0 where id = 1", 29), exited(0, kPlan),
       "SQL for pg-explain-run contains a NUL byte, which psql cannot be given", false},
      {"psql cannot be started", host, "select 1", fail("No such file or directory"),
       "failed to execute psql: No such file or directory", true},
      {"psql fails: trimmed, invalid bytes replaced", host, "select 1",
       exited(2, kPlan, "\n psql: error: connection refused \xFF\n\n"),
       "psql failed: psql: error: connection refused \xEF\xBF\xBD", true},
      {"psql killed by a signal", host, "select 1", killed, "psql failed: ", true},
      {"only white space, Unicode included", host, "select 1",
       exited(0, " \n\t\xC2\xA0\xE2\x80\x83\r\n"), "psql returned empty EXPLAIN output", true},
      {"no output", host, "select 1", exited(0, ""), "psql returned empty EXPLAIN output", true},
      {"not a plan", host, "select 1", exited(0, "[]\n"), "EXPLAIN JSON array is empty", true},
      {"not JSON", host, "select 1", exited(0, "NOTICE: x\n" + kPlan),
       "failed to parse EXPLAIN JSON: [json.exception.parse_error.101] parse error at line 1, "
       "column 1: syntax error while parsing value - invalid literal; last read: 'N'",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePsql psql{c.output, {}};
    auto summary = run_explain_via_psql(c.sql, c.env, psql.runner());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, c.message);
    EXPECT_EQ(psql.calls.size(), c.started ? 1u : 0u);
  }
}

TEST(RunExplainViaPsql, ReadsThePlanAroundWhiteSpaceAndBadBytes) {
  FakePsql psql{exited(0, "\n  " + testing::fixture("pg/nested_loop.json") + "\n\n", "noise"), {}};
  auto summary = run_explain_via_psql("select 1", {{"PGHOST", "db"}}, psql.runner());
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(render_plan_text(*summary), testing::fixture("pg/nested_loop.txt"));

  FakePsql latin1{exited(0, R"({"Plan": {"Node Type": "Seq Scan", "Relation Name": "caf)"
                            "\xE9"
                            R"(", "Filter": "x"}})"),
                  {}};
  summary = run_explain_via_psql("select 1", {{"PGHOST", "db"}}, latin1.runner());
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->seq_scans, std::vector<std::string>{"caf\xEF\xBF\xBD"});
}

TEST(DecodeUtf8Lossy, ReplacesMaximalSubparts) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x90\x98", "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x90\x98"},
      // The example of the Unicode standard: a F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", r + r + " " + r + r + r + " " + r + r + r + r},
      {"end\xE2\x82", "end" + r},
      {"\xFF", r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text::utf8_lossy(c.input), c.output);
  }
}

TEST(RejectTemplatedSql, Markers) {
  struct Case {
    const char* sql;
    bool templated;
  };
  const Case cases[] = {
      {"select * from {{ ref('orders') }}", true},
      {"-- {% if x %}\nselect 1", true},
      {"select '{{' as literal", true},
      {"select '{' || '{' , '%}', '{ {'", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = reject_templated_sql(c.sql);
    EXPECT_EQ(!result, c.templated);
    if (!result) {
      EXPECT_EQ(result.error().message,
                "Templated SQL detected (Jinja/dbt). Provide compiled SQL for pg-explain-run "
                "(e.g., dbt compile -> target/compiled/...sql).");
    }
  }
}

}  // namespace
}  // namespace marbleton::pg
