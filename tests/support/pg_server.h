#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/support.h"

namespace marbleton::testing {

// A throwaway PostgreSQL cluster in a temporary directory, reachable only through a Unix socket
// in that directory (no TCP), with trust authentication for the superuser "postgres".
// As root, initdb and the server run as the "postgres" system user (PostgreSQL refuses root);
// otherwise as the current user. The constructor throws std::runtime_error, with the server's
// log, when the cluster cannot be created or started; the destructor stops the server by its
// pid and removes everything.
class PgServer {
 public:
  PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;
  ~PgServer();

  const std::filesystem::path& socket_dir() const { return socket_dir_; }
  int port() const { return kPort; }
  static constexpr const char* kUser = "postgres";
  static constexpr const char* kDatabase = "postgres";

  // PGHOST, PGPORT, PGUSER and PGDATABASE pointing at this server.
  std::map<std::string, std::optional<std::string>> pg_environment() const;
  // A postgresql:// URI naming this server's socket, user and database.
  std::string database_url() const;
  // Runs `sql` through psql (stopping at the first error) and returns what it printed;
  // throws std::runtime_error when psql fails.
  std::string psql(const std::string& sql) const;

 private:
  // Not the default, so a client that ignores PGPORT cannot reach the server by accident.
  static constexpr int kPort = 54329;

  void stop();

  TempDir dir_;
  std::filesystem::path data_dir_;
  std::filesystem::path socket_dir_;
  std::filesystem::path log_file_;
  pid_t pid_ = -1;
};

}  // namespace marbleton::testing
