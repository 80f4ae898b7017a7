#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/pg_server.h"
#include "support/support.h"

// End to end: the built binary as a user runs it, against the test run's real PostgreSQL server
// (in a database of the suite's own), real psql, and stand-in scripts only for output the real
// psql cannot give.
namespace marbleton::testing {
namespace {

constexpr const char* kNotice =
    "Executing EXPLAIN (ANALYZE, BUFFERS) via psql; query will run on the database.\n";

// Connection variables a developer's shell may hold, cleared so only the test's own count.
RunOptions without_connection() {
  RunOptions options;
  for (const char* name : {"DATABASE_URL", "PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGSERVICE",
                           "PGPASSWORD", "PGOPTIONS", "PGCONNECT_TIMEOUT"}) {
    options.env[name] = std::nullopt;
  }
  return options;
}

class PgServerExplainRun : public ::testing::Test {
 protected:
  static constexpr int kRows = 1000;
  // amount is id % 100, so "amount >= 90" keeps a tenth of the rows.
  static constexpr int kFilteredRows = 100;

  static void SetUpTestSuite() {
    try {
      database_ = std::make_unique<PgDatabase>("explain_run");
      database_->psql(
          "CREATE TABLE orders (id int PRIMARY KEY, amount int NOT NULL);"
          "INSERT INTO orders SELECT g, g % 100 FROM generate_series(1, 1000) g;");
      // Sets the hint bits, so scans read pages without dirtying them.
      database_->psql("VACUUM ANALYZE orders");
      pages_ = std::stoi(database_->psql(
          "SELECT pg_relation_size('orders') / current_setting('block_size')::int"));
    } catch (const std::exception& e) {
      setup_error_ = e.what();
      database_.reset();
    }
  }
  static void TearDownTestSuite() { database_.reset(); }

  void SetUp() override {
    // No skipping: without a server these tests must fail, loudly.
    ASSERT_TRUE(database_) << setup_error_;
  }

  RunOptions through_pg_variables() const {
    RunOptions options = without_connection();
    for (const auto& [name, value] : database_->pg_environment()) {
      options.env[name] = value;
    }
    return options;
  }
  RunOptions through_database_url() const {
    RunOptions options = without_connection();
    options.env["DATABASE_URL"] = database_->database_url();
    return options;
  }

  // Checks a text summary of a sequential scan on orders; times vary from run to run, and the
  // pages come from the cache or the disk, but every page is read exactly once.
  void expect_orders_scan(const std::string& out, int rows, bool filtered) {
    const std::string pattern =
        "PG Explain Analysis\n\n"
        "Execution time: [0-9]+\\.[0-9]{2} ms\n"
        "Planning time: [0-9]+\\.[0-9]{2} ms\n"
        "Rows: " +
        std::to_string(rows) +
        "\n"
        "Seq scans: orders\n"
        "Buffers:\n"
        // The server is shared with tests running beside this one: while their transactions
        // are open VACUUM cannot set every hint bit, and the scan may dirty pages to set them.
        "  shared hit/read/dirtied/written: ([0-9]+)/([0-9]+)/[0-9]+/[0-9]+\n"
        "  temp read/written: 0/0\n" +
        (filtered ? "" : "\nWarnings:\n- Seq Scan on orders without filter\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, std::regex(pattern))) << out;
    EXPECT_EQ(std::stoi(match[1]) + std::stoi(match[2]), pages_) << out;
  }

  static std::unique_ptr<PgDatabase> database_;
  static std::string setup_error_;
  static int pages_;
};

std::unique_ptr<PgDatabase> PgServerExplainRun::database_;
std::string PgServerExplainRun::setup_error_;
int PgServerExplainRun::pages_ = 0;

TEST_F(PgServerExplainRun, SummarisesPlansThroughPgVariablesAndDatabaseUrl) {
  {
    SCOPED_TRACE("PGHOST, PGPORT, PGUSER, PGDATABASE; no WHERE");
    RunResult r =
        run_marbleton({"pg-explain-run", "--sql", "SELECT * FROM orders"}, through_pg_variables());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kNotice);
    expect_orders_scan(r.out, kRows, false);
  }
  {
    SCOPED_TRACE("DATABASE_URL; a file with a WHERE and a trailing semicolon");
    TempDir dir;
    const auto file = dir.write("q.sql", "SELECT id FROM orders WHERE amount >= 90;\n");
    RunResult r =
        run_marbleton({"pg-explain-run", "--file", file.string()}, through_database_url());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kNotice);
    expect_orders_scan(r.out, kFilteredRows, true);
  }
  {
    SCOPED_TRACE("JSON");
    RunResult r = run_marbleton({"--json", "pg-explain-run", "--sql", "SELECT * FROM orders"},
                                through_pg_variables());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kNotice);
    EXPECT_NE(r.out.find("\n  \"total_rows\": 1000.0,\n"), std::string::npos) << r.out;
    const auto summary = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& item : summary.items()) {
      keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"planning_time_ms", "execution_time_ms", "total_rows",
                                              "seq_scans", "buffers", "warnings"}));
    EXPECT_TRUE(summary["planning_time_ms"].is_number_float());
    EXPECT_TRUE(summary["execution_time_ms"].is_number_float());
    EXPECT_EQ(summary["seq_scans"], nlohmann::json::array({"orders"}));
    EXPECT_EQ(summary["warnings"], nlohmann::json::array({"Seq Scan on orders without filter"}));
    EXPECT_EQ(
        summary["buffers"]["shared_hit"].get<int>() + summary["buffers"]["shared_read"].get<int>(),
        pages_);
  }
}

TEST_F(PgServerExplainRun, ReportsTheServersError) {
  RunResult r =
      run_marbleton({"pg-explain-run", "--sql", "SELECT * FROM missing"}, through_pg_variables());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kNotice) +
                       "Error: psql failed: ERROR:  relation \"missing\" does not exist\n"
                       "LINE 1: ...XPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT * FROM missing\n"
                       "                                                                ^\n");
}

// The SQL reaches the server as query text: psql's backslash commands in it are not run.
TEST_F(PgServerExplainRun, NeverRunsPsqlCommandsFromTheSql) {
  TempDir dir;
  const std::string touch = "\\! touch " + (dir.path() / "ran").string();
  RunResult r = run_marbleton({"pg-explain-run", "--sql", "SELECT 1 " + touch + "\n" + touch},
                              through_pg_variables());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: psql failed: ERROR:  syntax error at or near \"\\\""),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
}

// The statement runs inside a transaction that is always rolled back, and a second statement
// never reaches the server: the database is the same afterwards.
TEST_F(PgServerExplainRun, LeavesTheDatabaseAsItWas) {
  database_->psql(
      "DROP TABLE IF EXISTS audit; CREATE TABLE audit (id int PRIMARY KEY, note text);"
      "INSERT INTO audit SELECT g, 'kept' FROM generate_series(1, 50) g;");
  const std::string kRefused = std::string(
      "Error: pg-explain-run runs exactly one statement, and the SQL holds more than "
      "one (a ';' followed by more SQL); give the statements one at a time\n");
  struct Case {
    const char* name;
    std::string sql;
    int status;
    std::string err;
    std::string plan_part;  // a part of the summary of a plan that ran
  };
  const Case cases[] = {
      {"a second statement after a semicolon", "SELECT 1; DROP TABLE audit", 1, kRefused, ""},
      {"a second statement after a comment", "SELECT 1; -- x\nDELETE FROM audit", 1, kRefused, ""},
      {"a commit between two statements", "SELECT 1; COMMIT; DELETE FROM audit", 1, kRefused, ""},
      {"DELETE: its real plan, nothing deleted", "DELETE FROM audit;\n", 0, kNotice,
       "Rows: 50\nSeq scans: audit\n"},
      {"UPDATE: nothing changed", "UPDATE audit SET note = 'changed' WHERE id > 10", 0, kNotice,
       "Rows: 80\n"},
      {"INSERT: nothing added", "INSERT INTO audit SELECT g, 'new' FROM generate_series(51, 60) g",
       0, kNotice, "Execution time: "},
      {"a semicolon inside literals and quotes", "SELECT ';' AS \"a;b\", $$;$$ FROM audit", 0,
       kNotice, "Rows: 50\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_marbleton({"pg-explain-run", "--sql", c.sql}, through_pg_variables());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.plan_part), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(database_->psql("SELECT count(*), count(*) FILTER (WHERE note = 'kept') FROM audit"),
              "50|50\n");
  }
  // The plan of a DELETE is the DELETE's own, with its timings.
  RunResult json = run_marbleton({"--json", "pg-explain-run", "--sql", "DELETE FROM audit"},
                                 through_pg_variables());
  ASSERT_EQ(json.status, 0) << json.err;
  const auto summary = nlohmann::ordered_json::parse(json.out);
  EXPECT_TRUE(summary["execution_time_ms"].is_number_float());
  EXPECT_EQ(summary["seq_scans"], nlohmann::json::array({"audit"}));
  EXPECT_EQ(database_->psql("SELECT count(*) FROM audit"), "50\n");
}

// The password of DATABASE_URL reaches psql in its environment, never in its arguments (which
// every local user can read), and never in a message.
TEST_F(PgServerExplainRun, KeepsThePasswordOutOfArgumentsAndMessages) {
  TempDir dir;
  const std::string psql = find_on_path("psql").string();
  ASSERT_FALSE(psql.empty());
  write_script(dir.path() / "bin" / "psql",
               "printf '%s\\n' \"$*\" >> \"" + (dir.path() / "args").string() + "\"\n" +
                   "printf '%s|%s\\n' \"$PGPASSWORD\" \"$PGCONNECT_TIMEOUT\" >> \"" +
                   (dir.path() / "env").string() + "\"\nexec " + psql + " \"$@\"\n");
  const std::string url = database_->database_url();
  const std::string with_password =
      "postgresql://postgres:s3cr%40t@" + url.substr(std::string("postgresql://postgres@").size());
  RunOptions options = without_connection();
  options.path_prefix = {dir.path() / "bin"};
  options.env["DATABASE_URL"] = with_password;
  RunResult ok = run_marbleton({"pg-explain-run", "--sql", "SELECT * FROM orders"}, options);
  EXPECT_EQ(ok.status, 0) << ok.err;
  expect_orders_scan(ok.out, kRows, false);

  options.env["DATABASE_URL"] = "postgresql://postgres:s3cr%40t@[badhost/postgres";
  RunResult bad = run_marbleton({"pg-explain-run", "--sql", "SELECT 1"}, options);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Error: psql failed: "), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("s3cr"), std::string::npos) << bad.err;

  const std::stringstream args(read_file(dir.path() / "args"));
  EXPECT_EQ(args.str().find("s3cr"), std::string::npos) << args.str();
  EXPECT_NE(args.str().find("-d postgresql://postgres@/" + database_->name() + "?host="),
            std::string::npos)
      << args.str();
  const std::stringstream env(read_file(dir.path() / "env"));
  EXPECT_EQ(env.str(), "s3cr@t|30\ns3cr@t|30\n");
}

TEST(PgExplainRun, Errors) {
  TempDir dir;
  const auto empty_path = dir.path() / "empty-path";
  std::filesystem::create_directory(empty_path);
  const auto no_server = dir.path() / "no-server";
  std::filesystem::create_directory(no_server);
  write_script(dir.path() / "blank" / "psql", "printf ' \\n\\t\\n'\n");
  const auto templated = dir.write("model.sql", "select * from {{ ref('orders') }}\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::filesystem::path> path_prefix;
    std::string err;
  };
  const Case cases[] = {
      {"psql not on PATH",
       {"pg-explain-run", "--sql", "select 1"},
       {{"PGHOST", "/nowhere"}, {"PATH", empty_path.string()}},
       {},
       std::string(kNotice) + "Error: failed to execute psql: No such file or directory\n"},
      {"no server behind PGHOST: psql's own complaint, trimmed",
       {"pg-explain-run", "--sql", "select 1"},
       {{"PGHOST", no_server.string()}, {"PGPORT", "54329"}},
       {},
       std::string(kNotice) + "Error: psql failed: psql: error: connection to server on socket \"" +
           no_server.string() +
           "/.s.PGSQL.54329\" failed: No such file or directory\n"
           "\tIs the server running locally and accepting connections on that socket?\n"},
      {"neither DATABASE_URL nor PGHOST",
       {"pg-explain-run", "--sql", "select 1"},
       {{"PGUSER", "postgres"}, {"PGDATABASE", "postgres"}},
       {},
       std::string(kNotice) +
           "Error: Set DATABASE_URL or PGHOST/PGUSER/PGDATABASE env vars for pg-explain-run\n"},
      {"psql printing only white space",
       {"pg-explain-run", "--sql", "select 1"},
       {{"PGHOST", "/nowhere"}},
       {dir.path() / "blank"},
       std::string(kNotice) + "Error: psql returned empty EXPLAIN output\n"},
      {"no SQL given",
       {"pg-explain-run"},
       {{"PGHOST", "/nowhere"}},
       {},
       "Error: Provide --file <sql.sql> or --sql \"...\" for pg-explain-run\n"},
      {"templated SQL, refused before the warning",
       {"pg-explain-run", "--file", templated.string(), "--sql", "select 1"},
       {{"PGHOST", "/nowhere"}},
       {},
       "Error: Templated SQL detected (Jinja/dbt). Provide compiled SQL for pg-explain-run (e.g., "
       "dbt compile -> target/compiled/...sql).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = without_connection();
    for (const auto& [name, value] : c.env) {
      options.env[name] = value;
    }
    options.path_prefix = c.path_prefix;
    RunResult r = run_marbleton(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// What reaches psql through the real process runner: one argument each, nothing interpreted.
TEST(PgExplainRun, ArgumentsReachPsqlIntact) {
  TempDir dir;
  dir.write("plan.json", fixture("pg/seq_scan_filter.json"));
  write_script(dir.path() / "bin" / "psql",
               "for arg in \"$@\"; do printf '%s|\\n' \"$arg\"; done > \"" +
                   (dir.path() / "args").string() + "\"\ncat \"" +
                   (dir.path() / "plan.json").string() + "\"\n");
  RunOptions options = without_connection();
  options.env["DATABASE_URL"] = "postgresql://u@db/app?options=-c%20x";
  options.path_prefix = {dir.path() / "bin"};
  const std::string sql = "select '$(touch pwned)' as \"a b\"; -- `id`\n";
  RunResult r = run_marbleton({"pg-explain-run", "--sql", sql}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fixture("pg/seq_scan_filter.txt"));
  const std::stringstream args(read_file(dir.path() / "args"));
  EXPECT_EQ(args.str(),
            "-d|\npostgresql://u@db/app?options=-c%20x|\n-X|\n-q|\n-t|\n-A|\n-v|\n"
            "ON_ERROR_STOP=1|\n-c|\nBEGIN|\n-c|\nEXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) " +
                sql + "|\n-c|\nROLLBACK|\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(PgExplain, PrintsFixtures) {
  const std::string plan = fixture_path("pg/nested_loop.json").string();
  RunResult text = run_marbleton({"pg-explain", "--file", plan});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, fixture("pg/nested_loop.txt"));
  EXPECT_EQ(text.err, "");
  for (const auto& args : {std::vector<std::string>{"--json", "pg-explain", "--file", plan},
                           std::vector<std::string>{"pg-explain", "--file", plan, "--json"}}) {
    RunResult json = run_marbleton(args);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, fixture("pg/nested_loop.summary.json"));
    EXPECT_EQ(json.err, "");
  }
}

TEST(PgExplain, Errors) {
  TempDir dir;
  const auto missing = (dir.path() / "missing.json").string();
  const auto empty = dir.write("empty.json", "[]");
  const auto no_plan = dir.write("no_plan.json", "[{\"Query Text\": \"select 1\"}]");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"pg-explain", "--file", missing},
       1,
       "Error: failed to read " + missing + ": No such file or directory\n"},
      {{"pg-explain", "--file", empty.string()}, 1, "Error: EXPLAIN JSON array is empty\n"},
      {{"pg-explain", "--file", no_plan.string()}, 1, "Error: EXPLAIN JSON missing Plan key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run_marbleton(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace marbleton::testing
