// One PostgreSQL server for a whole test run: ctest runs `start STATE` before the first test
// that needs the server and `stop STATE` after the last; the tests find the server through the
// state file (shared_pg in tests/support/pg_server.h).
//
//   marbleton_pg_fixture start STATE   starts a server in a new temporary directory and writes
//                                      STATE; first stops a server an earlier, interrupted run
//                                      left behind in STATE
//   marbleton_pg_fixture stop STATE    stops that server, removes its directory and STATE
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "support/pg_server.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using marbleton::testing::PgFixtureState;

void stop(const fs::path& state_file) {
  std::error_code ec;
  if (!fs::exists(state_file, ec)) {
    return;
  }
  if (const auto state =
          marbleton::testing::parse_pg_fixture_state(marbleton::testing::read_file(state_file))) {
    marbleton::testing::stop_pg_cluster(state->socket_dir, state->pid);
    fs::remove_all(state->dir, ec);
  }
  fs::remove(state_file);
}

void start(const fs::path& state_file) {
  stop(state_file);
  // Under the temporary directory rather than the build tree: the postgres system user must
  // reach the socket and the cluster (a checkout under /root is closed to it), and a socket
  // path is limited to about a hundred bytes.
  std::string pattern = (fs::temp_directory_path() / "marbleton-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory from " + pattern);
  }
  PgFixtureState state;
  state.dir = pattern;
  state.socket_dir = state.dir / "cluster";
  state.port = marbleton::testing::kPgTestPort;
  try {
    fs::create_directory(state.socket_dir);
    fs::permissions(state.dir, fs::perms::others_exec, fs::perm_options::add);
    state.pid = marbleton::testing::start_pg_cluster(state.socket_dir, state.port);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(state.dir, ec);
    throw;
  }
  // Written whole and then renamed, so a test never reads half a file.
  fs::create_directories(state_file.parent_path());
  const fs::path partial = state_file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << marbleton::testing::format_pg_fixture_state(state);
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + partial.string());
    }
  }
  fs::rename(partial, state_file);
  std::cout << "PostgreSQL server " << state.pid << " listening in " << state.socket_dir.string()
            << " on port " << state.port << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "start" && std::string_view(argv[1]) != "stop")) {
    std::cerr << "usage: marbleton_pg_fixture start|stop STATE_FILE\n";
    return 2;
  }
  try {
    if (std::string_view(argv[1]) == "start") {
      start(argv[2]);
    } else {
      stop(argv[2]);
    }
  } catch (const std::exception& e) {
    std::cerr << "marbleton_pg_fixture " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
