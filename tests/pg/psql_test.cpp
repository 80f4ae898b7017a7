#include "pg/psql.h"

#include <gtest/gtest.h>

#include <map>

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
  std::vector<std::map<std::string, std::string>> environments;

  sys::ProcessRunner runner() {
    return [this](const Argv& argv, const sys::ProcessOptions& options) {
      calls.push_back(argv);
      environments.push_back(options.environment);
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

// psql's argument list: the statement between BEGIN and ROLLBACK, each its own "-c".
Argv psql_argv(std::optional<std::string> database_url, const std::string& sql) {
  Argv argv{"psql"};
  if (database_url) {
    argv.insert(argv.end(), {"-d", *database_url});
  }
  argv.insert(argv.end(), {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", "BEGIN", "-c",
                           std::string(kPrefix) + sql, "-c", "ROLLBACK"});
  return argv;
}

TEST(RunExplainViaPsql, ArgumentList) {
  struct Case {
    const char* name;
    sys::EnvMap env;
    std::string sql;
    Argv argv;
    std::map<std::string, std::string> child_env;
  };
  const std::map<std::string, std::string> timeout{{"PGCLIENTENCODING", "UTF8"},
                                                   {"PGCONNECT_TIMEOUT", "30"}};
  const Case cases[] = {
      {"DATABASE_URL goes to -d, the SQL stays as given",
       {{"DATABASE_URL", "postgresql://app@db:5432/shop"}, {"PGHOST", "other"}},
       "select 1;\n",
       psql_argv("postgresql://app@db:5432/shop", "select 1;\n"),
       timeout},
      {"PGHOST alone: psql finds the rest itself",
       {{"PGHOST", "/run/postgresql"}, {"PGUSER", "u"}},
       "SELECT * FROM t",
       psql_argv(std::nullopt, "SELECT * FROM t"),
       timeout},
      {"an empty DATABASE_URL is present",
       {{"DATABASE_URL", ""}},
       "select 1",
       psql_argv("", "select 1"),
       timeout},
      {"a DATABASE_URL that is not UTF-8 counts as missing",
       {{"DATABASE_URL", "postgres://\xFF"}, {"PGHOST", ""}},
       "select 1",
       psql_argv(std::nullopt, "select 1"),
       timeout},
      {"shell syntax is just text in one argument",
       {{"DATABASE_URL", "-h evil; rm -rf ~"}},
       "select '$(touch x)' -- `id` \\! ls",
       psql_argv("-h evil; rm -rf ~", "select '$(touch x)' -- `id` \\! ls"),
       timeout},
      {"the password travels in the environment, never in the arguments",
       {{"DATABASE_URL", "postgresql://app:s%40cret@db/shop?sslmode=require"}},
       "select 1",
       psql_argv("postgresql://app@db/shop?sslmode=require", "select 1"),
       {{"PGCLIENTENCODING", "UTF8"}, {"PGCONNECT_TIMEOUT", "30"}, {"PGPASSWORD", "s@cret"}}},
      {"the user's own connect time-out stays; the client encoding is always the SQL's",
       {{"PGHOST", "db"}, {"PGCONNECT_TIMEOUT", "5"}, {"PGCLIENTENCODING", "SJIS"}},
       "select 1",
       psql_argv(std::nullopt, "select 1"),
       {{"PGCLIENTENCODING", "UTF8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePsql psql{exited(0, kPlan), {}, {}};
    auto summary = run_explain_via_psql(c.sql, c.env, psql.runner());
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->seq_scans, std::vector<std::string>{"orders"});
    ASSERT_EQ(psql.calls.size(), 1u);
    EXPECT_EQ(psql.calls[0], c.argv);
    EXPECT_EQ(psql.environments[0], c.child_env);
  }
}

TEST(SplitPassword, ConnectionStrings) {
  struct Case {
    std::string connection;
    std::string without_password;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"postgresql://user:secret@host/db", "postgresql://user@host/db", "secret"},
      {"postgres://user:p%3Aw%2Fd@host:5432/db", "postgres://user@host:5432/db", "p:w/d"},
      {"postgresql://user@host/db", "postgresql://user@host/db", std::nullopt},
      {"postgresql://:secret@host", "postgresql://@host", "secret"},
      {"postgresql://host/db?user=u&password=top%20secret&sslmode=disable",
       "postgresql://host/db?user=u&sslmode=disable", "top secret"},
      {"postgresql://host/db?password=x", "postgresql://host/db", "x"},
      {"postgresql://u:a@b@host/db", "postgresql://u@b@host/db", "a"},
      {"postgresql://host/db:x@y", "postgresql://host/db:x@y", std::nullopt},
      {"postgresql://user:secret@[badhost/db", "postgresql://user@[badhost/db", "secret"},
      {"host=db user=u password=secret dbname=d", "host=db user=u  dbname=d", "secret"},
      {"host=db password = 'it\\'s here' port=5", "host=db  port=5", "it's here"},
      {"password=only", "", "only"},
      {"mydb", "mydb", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    ConnectionString split = split_password(c.connection);
    EXPECT_EQ(split.without_password, c.without_password);
    EXPECT_EQ(split.password, c.password);
    std::string masked = mask_secrets("said " + c.connection, split.secrets);
    if (c.password) {
      EXPECT_EQ(masked.find(*c.password), std::string::npos) << masked;
    }
  }
}

constexpr const char* kMultiple =
    "pg-explain-run runs exactly one statement, and the SQL holds more than one (a ';' followed "
    "by more SQL); give the statements one at a time";

std::string setting_dependent(int line, int column) {
  return "pg-explain-run cannot tell where the string literal at line " + std::to_string(line) +
         ", column " + std::to_string(column) +
         " ends: a backslash in a plain '...' literal escapes the next character only when the "
         "server's standard_conforming_strings is off; write it as E'...' with each backslash "
         "doubled";
}

// The scan reads the SQL as the server does; empty `message`: one statement, accepted.
TEST(RejectMultipleStatements, Cases) {
  struct Case {
    std::string sql;
    std::string message;
  };
  const std::string nbsp = "\xC2\xA0";
  const Case cases[] = {
      {"SELECT 1", ""},
      {"SELECT 1;", ""},
      {"SELECT 1 ; ;\n -- done; really\n /* end; */ ;", ""},
      {"SELECT 1; DROP TABLE audit", kMultiple},
      {"SELECT 1;DELETE FROM t", kMultiple},
      {"SELECT 1; -- c\n DELETE FROM t", kMultiple},
      {"SELECT 1; /* c */ x", kMultiple},
      {"; SELECT 1", kMultiple},
      {"", ""},
      // Comments: "--" ends at a line feed or a carriage return; block comments nest.
      {"SELECT 1 -- trailing; x", ""},
      {"SELECT 1 -- \r; COMMIT; DROP TABLE canary", kMultiple},
      {"SELECT 1 -- c\r\n; x", kMultiple},
      {"/* outer /* inner; */ still; */ SELECT 1", ""},
      {"/* outer /* inner */ ; */ SELECT 1; x", kMultiple},
      // Standard literals and quoted identifiers: a doubled quote stands for one.
      {"SELECT ';' AS semi, 'it''s; fine'", ""},
      {"SELECT \"a;b\"\"c;\" FROM t", ""},
      {"SELECT 'unterminated; DROP TABLE t", ""},  // the server rejects it whole
      // E'' takes backslash escapes, U&'', B'' and X'' do not.
      {"SELECT E'it\\'s; fine'", ""},
      {"SELECT e'\\\\'; DROP TABLE t", kMultiple},
      {"SELECT U&'\\0041'; DROP TABLE t", kMultiple},
      {"SELECT U&'d\\0061t''; x'", ""},
      {"SELECT B'\\'; DROP TABLE t", kMultiple},
      // A backslash that changes where a plain literal ends depends on standard_conforming_strings.
      {"SELECT 'a\\''; COMMIT; DROP TABLE canary; --'", setting_dependent(1, 8)},
      {"SELECT 'a\\'; DROP TABLE t; --'", setting_dependent(1, 8)},
      {"SELECT 1,\n  'x\\'; DROP TABLE t; --'", setting_dependent(2, 3)},
      {"SELECT N'a\\'; DROP TABLE t; --'", setting_dependent(1, 8)},
      {"SELECT r'\\'; DROP TABLE t", setting_dependent(1, 9)},
      // ...one that ends at the same place either way does not.
      {"SELECT '\\d+', 'C:\\\\', '\\\\'''", ""},
      {"SELECT 'a\\\\''; x'", ""},
      {"SELECT 'unterminated \\", ""},
      // Dollar quotes: any tag, non-ASCII letters included; a '$' inside a name is part of it.
      {"SELECT $$;$$, $tag$ ; $$ ; $tag$", ""},
      {"SELECT $tag$ ; $tag$; DROP TABLE t", kMultiple},
      {"SELECT $\xC3\xA9$;$\xC3\xA9$", ""},
      {"SELECT a$b$; DROP TABLE t", kMultiple},
      // Only ASCII white space separates: a no-break space is part of a name, so E'' is not.
      {"SELECT x" + nbsp + "E'\\'; DROP TABLE t; --'", setting_dependent(1, 11)},
      // Other dialects' quotes are no quotes to the server.
      {"SELECT 1 {# ; DROP TABLE t; #}", kMultiple},
      {"SELECT `a;` FROM t", kMultiple},
      {"SELECT [a;] FROM t", kMultiple},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = reject_multiple_statements(c.sql);
    EXPECT_EQ(result ? std::string() : result.error().message, c.message);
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
      {"psql killed by a signal", host, "select 1", killed,
       "psql failed: killed by signal 9 (Killed)", true},
      {"longer than one argument may be", host,
       std::string(kMaxArgumentBytes - std::string_view(kPrefix).size(), ' '), exited(0, kPlan),
       "SQL for pg-explain-run is 131032 bytes, more than the 131031 bytes psql can be given as "
       "one argument",
       false},
      {"more than one statement", host, "select 1; drop table t", exited(0, kPlan),
       "pg-explain-run runs exactly one statement, and the SQL holds more than one (a ';' "
       "followed by more SQL); give the statements one at a time",
       false},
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
    FakePsql psql{c.output, {}, {}};
    auto summary = run_explain_via_psql(c.sql, c.env, psql.runner());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, c.message);
    EXPECT_EQ(psql.calls.size(), c.started ? 1u : 0u);
  }
}

TEST(RunExplainViaPsql, ReadsThePlanAroundWhiteSpaceAndBadBytes) {
  FakePsql psql{
      exited(0, "\n  " + testing::fixture("pg/nested_loop.json") + "\n\n", "noise"), {}, {}};
  auto summary = run_explain_via_psql("select 1", {{"PGHOST", "db"}}, psql.runner());
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(render_plan_text(*summary), testing::fixture("pg/nested_loop.txt"));

  FakePsql latin1{exited(0, R"({"Plan": {"Node Type": "Seq Scan", "Relation Name": "caf)"
                            "\xE9"
                            R"(", "Filter": "x"}})"),
                  {},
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
