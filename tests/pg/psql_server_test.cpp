#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/pg_server.h"
#include "support/support.h"

extern char** environ;

// End to end against a real PostgreSQL server: SQL the server would split into more statements
// than the scan sees never runs, and a stopped pg-explain-run leaves no query behind.
namespace marbleton::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNotice =
    "Executing EXPLAIN (ANALYZE, BUFFERS) via psql; query will run on the database.\n";

constexpr const char* kConnectionVariables[] = {"DATABASE_URL", "PGHOST",     "PGPORT",
                                                "PGUSER",       "PGDATABASE", "PGSERVICE",
                                                "PGPASSWORD",   "PGOPTIONS",  "PGCONNECT_TIMEOUT"};

// True once `condition` holds, checked every 20 ms for at most `limit`.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto give_up = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class PgServerPsql : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      postgres_ = std::make_unique<PgDatabase>("psql");
      scs_off_ = std::make_unique<PgDatabase>("psql_scs_off");
      scs_off_->psql("ALTER DATABASE " + scs_off_->name() +
                     " SET standard_conforming_strings = off");
      sjis_client_ = std::make_unique<PgDatabase>("psql_sjis_client");
      sjis_client_->psql("ALTER DATABASE " + sjis_client_->name() +
                         " SET client_encoding = 'SJIS'");
    } catch (const std::exception& e) {
      setup_error_ = e.what();
      TearDownTestSuite();
    }
  }
  static void TearDownTestSuite() {
    sjis_client_.reset();
    scs_off_.reset();
    postgres_.reset();
  }

  void SetUp() override {
    // No skipping: without a server these tests must fail, loudly.
    ASSERT_TRUE(sjis_client_) << setup_error_;
  }

  // The connection variables of `database` on the test server, and no others.
  static std::map<std::string, std::optional<std::string>> connection(const PgDatabase& database) {
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : kConnectionVariables) {
      env[name] = std::nullopt;
    }
    for (const auto& [name, value] : database.pg_environment()) {
      env[name] = value;
    }
    return env;
  }

  // `sql` run by psql on `database`, stopping at the first error; what it printed.
  static std::string psql_on(const PgDatabase& database, const std::string& sql) {
    RunOptions options;
    options.env = connection(database);
    RunResult r =
        run_program(find_on_path("psql").string(),
                    {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql}, options);
    if (r.status != 0) {
      throw std::runtime_error("psql failed on " + sql + ":\n" + r.err);
    }
    return r.out;
  }

  // Databases of this suite's own on the run's server: a plain one, one with
  // standard_conforming_strings off and one with an SJIS client encoding.
  static std::unique_ptr<PgDatabase> postgres_;
  static std::unique_ptr<PgDatabase> scs_off_;
  static std::unique_ptr<PgDatabase> sjis_client_;
  static std::string setup_error_;
};

std::unique_ptr<PgDatabase> PgServerPsql::postgres_;
std::unique_ptr<PgDatabase> PgServerPsql::scs_off_;
std::unique_ptr<PgDatabase> PgServerPsql::sjis_client_;
std::string PgServerPsql::setup_error_;

// Both ways in which the server once saw more statements than the scan: a "--" comment ended
// by a carriage return, and a backslash in a plain literal with standard_conforming_strings
// off. Refused before psql starts; the table and its rows stay.
TEST_F(PgServerPsql, RefusesSqlTheServerWouldSplitDifferently) {
  struct Case {
    const char* name;
    const PgDatabase* database;
    std::string sql;
    std::string err;
  };
  const Case cases[] = {
      {"a comment ended by a carriage return", postgres_.get(),
       "SELECT 1 -- \r; COMMIT; DROP TABLE canary",
       "Error: pg-explain-run runs exactly one statement, and the SQL holds more than one (a ';' "
       "followed by more SQL); give the statements one at a time\n"},
      {"a backslash before a quote, standard_conforming_strings off", scs_off_.get(),
       "SELECT 'a\\''; COMMIT; DROP TABLE canary; --'",
       "Error: pg-explain-run cannot tell where the string literal at line 1, column 8 ends: a "
       "backslash in a plain '...' literal escapes the next character only when the server's "
       "standard_conforming_strings is off; write it as E'...' with each backslash doubled\n"},
  };
  ASSERT_EQ(psql_on(*scs_off_, "SHOW standard_conforming_strings"), "off\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    psql_on(*c.database,
            "DROP TABLE IF EXISTS canary; CREATE TABLE canary (id int);"
            "INSERT INTO canary VALUES (1), (2), (3)");
    RunOptions options;
    options.env = connection(*c.database);
    RunResult r = run_marbleton({"pg-explain-run", "--sql", c.sql}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(psql_on(*c.database, "SELECT count(*) FROM canary"), "3\n");
  }
  // A client encoding set for the database does not apply: read as SJIS, the UTF-8 bytes of
  // "\xC4\x83" and the backslash would be two characters, the quote would end the literal, and
  // the COMMIT and the DROP would run.
  psql_on(*sjis_client_,
          "DROP TABLE IF EXISTS canary; CREATE TABLE canary (id int);"
          "INSERT INTO canary VALUES (1), (2), (3)");
  RunOptions sjis;
  sjis.env = connection(*sjis_client_);
  RunResult kept =
      run_marbleton({"pg-explain-run", "--sql",
                     "SELECT E'\xC4\x83\\'; COMMIT; DROP TABLE canary; --' FROM canary"},
                    sjis);
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.out.find("\nRows: 3\n"), std::string::npos) << kept.out;
  EXPECT_EQ(psql_on(*sjis_client_, "SELECT count(*) FROM canary"), "3\n");

  // What reads the same under either setting still runs: an E'' literal with its escapes.
  RunOptions options;
  options.env = connection(*scs_off_);
  RunResult ok =
      run_marbleton({"pg-explain-run", "--sql", "SELECT E'a\\\\'';' FROM canary"}, options);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("\nRows: 3\n"), std::string::npos) << ok.out;
}

// marbleton started in the background with its outputs going to files, default signal
// dispositions and no blocked signals, as a shell would start it with job control.
struct Background {
  pid_t pid = -1;
  std::filesystem::path out;
  std::filesystem::path err;
};

Background start_marbleton(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const TempDir& dir) {
  Background started{-1, dir.path() / "out", dir.path() / "err"};
  std::vector<std::string> argv{MARBLETON_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (env.find(text.substr(0, text.find('='))) == env.end()) {
      entries.push_back(text);
    }
  }
  for (const auto& [name, value] : env) {
    if (value) {
      entries.push_back(name + "=" + *value);
    }
  }
  std::vector<char*> raw_argv;
  for (auto& arg : argv) {
    raw_argv.push_back(arg.data());
  }
  raw_argv.push_back(nullptr);
  std::vector<char*> raw_env;
  for (auto& entry : entries) {
    raw_env.push_back(entry.data());
  }
  raw_env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&defaults, signal_number);
  }
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  if (::posix_spawn(&started.pid, raw_argv[0], &actions, &attributes, raw_argv.data(),
                    raw_env.data()) != 0) {
    started.pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// The exit status of `pid` once it has exited within `limit`; -1 (and the process killed)
// when it has not.
int wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  const bool exited = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stopped by any of the four signals, marbleton has psql cancel the query on the server before
// psql is ended: the session's query is gone and its lock free long before the query would
// have finished.
TEST_F(PgServerPsql, StoppingCancelsTheQueryOnTheServer) {
  postgres_->psql(
      "DROP TABLE IF EXISTS held; CREATE TABLE held (id int); INSERT INTO held VALUES (1)");
  const std::string sql = "SELECT pg_sleep(120) FROM held";
  const std::string running =
      "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(120) FROM held%' AND "
      "pid <> pg_backend_pid() AND datname = current_database()";
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    Background marbleton =
        start_marbleton({"pg-explain-run", "--sql", sql}, connection(*postgres_), dir);
    ASSERT_GT(marbleton.pid, 0);
    const bool started =
        eventually([&] { return postgres_->psql(running) == "1\n"; }, std::chrono::seconds(30));
    if (!started) {
      wait_for_exit(marbleton.pid, std::chrono::seconds(0));
      FAIL() << "the query never showed up on the server: " << read_file(marbleton.err);
    }
    ASSERT_EQ(::kill(marbleton.pid, signal_number), 0);
    EXPECT_EQ(wait_for_exit(marbleton.pid, std::chrono::seconds(30)), 1);
    const std::string err = read_file(marbleton.err);
    EXPECT_EQ(err.rfind(std::string(kNotice) + "Error: psql failed: interrupted by signal " +
                            std::to_string(signal_number) + " (",
                        0),
              0u)
        << err;
    EXPECT_EQ(read_file(marbleton.out), "");
    EXPECT_TRUE(
        eventually([&] { return postgres_->psql(running) == "0\n"; }, std::chrono::seconds(10)))
        << postgres_->psql("SELECT state, query FROM pg_stat_activity");
    EXPECT_NO_THROW(postgres_->psql(
        "SET lock_timeout = '5s'; BEGIN; LOCK TABLE held IN ACCESS EXCLUSIVE MODE; COMMIT"));
  }
}

// psql runs under a time limit, from the command line or the configuration: past it the query
// is cancelled on the server (psql gets SIGINT first) and the run fails within the limit, saying
// why, instead of waiting for the query however long it takes.
TEST_F(PgServerPsql, ATimeLimitCancelsTheQueryOnTheServer) {
  postgres_->psql(
      "DROP TABLE IF EXISTS slow; CREATE TABLE slow (id int); INSERT INTO slow VALUES (1)");
  const std::string sql = "SELECT pg_sleep(60) FROM slow";
  const std::string running =
      "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60) FROM slow%' AND "
      "pid <> pg_backend_pid() AND datname = current_database()";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string config;
    std::string limit;
  };
  const Case cases[] = {
      {"--psql-timeout", {"--psql-timeout", "1"}, "", "1 second"},
      {"psql_timeout_seconds", {}, "psql_timeout_seconds = 2\n", "2 seconds"},
      {"--psql-timeout over the configuration",
       {"--psql-timeout", "1"},
       "psql_timeout_seconds = 50\n",
       "1 second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.config.empty()) {
      dir.write("marbleton.toml", c.config);
    }
    RunOptions options;
    options.cwd = dir.path();
    options.env = connection(*postgres_);
    std::vector<std::string> args{"pg-explain-run", "--sql", sql};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto started = Clock::now();
    const RunResult r = run_marbleton(args, options);
    const auto took = Clock::now() - started;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string why = std::string(kNotice) + "Error: psql failed: timed out after " + c.limit;
    EXPECT_EQ(r.err.rfind(why + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("canceling statement due to user request"), std::string::npos) << r.err;
    // The limit and psql's grace period to cancel, far from the query's minute.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(postgres_->psql(running), "0\n")
        << postgres_->psql("SELECT state, query FROM pg_stat_activity");
  }
}
}  // namespace
}  // namespace marbleton::testing

namespace marbleton::testing {
namespace {

// SQL longer than one argument may be never reaches psql (which the system would refuse to
// start with a bare "Argument list too long"): the message names the size and the limit.
TEST(PgExplainRun, RefusesSqlLongerThanOneArgument) {
  TempDir dir;
  const auto started = dir.path() / "started";
  write_script(dir.path() / "bin" / "psql", "touch '" + started.string() + "'\n");
  RunOptions options;
  for (const char* name : kConnectionVariables) {
    options.env[name] = std::nullopt;
  }
  options.env["PGHOST"] = "db";
  options.path_prefix = {dir.path() / "bin"};
  const std::string sql = "SELECT 1" + std::string(200000, ' ');
  const auto file = dir.write("long.sql", sql);
  RunResult r = run_marbleton({"pg-explain-run", "--file", file.string()}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kNotice) +
                       "Error: SQL for pg-explain-run is 200008 bytes, more than the 131031 bytes "
                       "psql can be given as one argument\n");
  EXPECT_FALSE(std::filesystem::exists(started));

  // At the limit psql starts, with the SQL whole in its "-c" argument.
  const auto longest = dir.write("longest.sql", "SELECT 1" + std::string(131031 - 8, ' '));
  r = run_marbleton({"pg-explain-run", "--file", longest.string()}, options);
  EXPECT_TRUE(std::filesystem::exists(started)) << r.err;
}

}  // namespace
}  // namespace marbleton::testing
