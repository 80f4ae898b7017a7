#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/support.h"

namespace marbleton::testing {

// Where a test PostgreSQL server listens: a Unix socket in `socket_dir` (no TCP), with trust
// authentication for the superuser "postgres".
struct PgEndpoint {
  std::filesystem::path socket_dir;
  int port = 0;
  static constexpr const char* kUser = "postgres";
  static constexpr const char* kDatabase = "postgres";

  // PGHOST, PGPORT, PGUSER and PGDATABASE pointing at `database` on this server.
  std::map<std::string, std::optional<std::string>> pg_environment(
      const std::string& database = kDatabase) const;
  // A postgresql:// URI naming this server's socket, user and `database`.
  std::string database_url(const std::string& database = kDatabase) const;
  // Runs `sql` through psql on `database` (stopping at the first error) and returns what it
  // printed; throws std::runtime_error when psql fails.
  std::string psql(const std::string& sql, const std::string& database = kDatabase) const;
};

// Not the default port, so a client that ignores PGPORT cannot reach a test server by accident.
// Servers in different socket directories share it without trouble.
constexpr int kPgTestPort = 54329;

// Creates a cluster in `dir` (an existing, empty directory) and starts its server there, the
// socket in `dir` too; returns the server's pid. As root, initdb and the server run as the
// "postgres" system user (PostgreSQL refuses root), who must be able to reach `dir`. Throws
// std::runtime_error, with the server's log, when the cluster cannot be created or started
// (a server that did start is stopped again).
pid_t start_pg_cluster(const std::filesystem::path& dir, int port);
// Stops the server of the cluster in `dir` by its pid, waiting until it has exited.
void stop_pg_cluster(const std::filesystem::path& dir, pid_t pid);
// True when `pid` is a running PostgreSQL server process (not an unrelated process that
// reuses the pid of a stale pid file).
bool is_pg_server(pid_t pid);

// A throwaway PostgreSQL cluster in a temporary directory of its own, started by the
// constructor (which throws std::runtime_error like start_pg_cluster) and stopped, with
// everything removed, by the destructor.
class PgServer {
 public:
  PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;
  ~PgServer();

  const PgEndpoint& endpoint() const { return endpoint_; }
  const std::filesystem::path& socket_dir() const { return endpoint_.socket_dir; }
  int port() const { return endpoint_.port; }
  static constexpr const char* kUser = PgEndpoint::kUser;
  static constexpr const char* kDatabase = PgEndpoint::kDatabase;

  std::map<std::string, std::optional<std::string>> pg_environment() const {
    return endpoint_.pg_environment();
  }
  std::string database_url() const { return endpoint_.database_url(); }
  std::string psql(const std::string& sql) const { return endpoint_.psql(sql); }

 private:
  TempDir dir_;
  std::filesystem::path cluster_;
  PgEndpoint endpoint_;
  pid_t pid_ = -1;
};

// The state file of the test run's server, written by `marbleton_pg_fixture start` (the ctest
// fixture that runs before every test of a suite named PgServer...) and removed by its stop:
// "key=value" lines with the socket directory, port, pid and the directory to remove.
struct PgFixtureState {
  std::filesystem::path socket_dir;
  int port = 0;
  pid_t pid = -1;
  std::filesystem::path dir;
};
std::string format_pg_fixture_state(const PgFixtureState& state);
// The state `text` describes; nullopt when a line is missing or malformed.
std::optional<PgFixtureState> parse_pg_fixture_state(const std::string& text);

// The test run's PostgreSQL server: the one the ctest fixture started, when its state file
// names a running server; otherwise (a test binary run by hand) one started for this process
// on first use and stopped when it exits. Throws std::runtime_error when no server can start.
// Tests on it keep to databases of their own (PgDatabase), since suites run concurrently.
const PgEndpoint& shared_pg();

// A fresh, empty database of its own on a server, for one test or test suite: created by the
// constructor (throws std::runtime_error when it cannot be) under a name no other process of
// the run uses, dropped by the destructor.
class PgDatabase {
 public:
  // `label`: lower-case letters, digits and underscores, to tell the databases apart in the
  // server's log.
  explicit PgDatabase(const std::string& label, const PgEndpoint& server = shared_pg());
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;
  ~PgDatabase();

  const std::string& name() const { return name_; }
  const PgEndpoint& server() const { return server_; }
  std::map<std::string, std::optional<std::string>> pg_environment() const {
    return server_.pg_environment(name_);
  }
  std::string database_url() const { return server_.database_url(name_); }
  std::string psql(const std::string& sql) const { return server_.psql(sql, name_); }

 private:
  const PgEndpoint& server_;
  std::string name_;
};

}  // namespace marbleton::testing
