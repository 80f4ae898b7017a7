#include "support/pg_server.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace marbleton::testing {

namespace {

namespace fs = std::filesystem;

bool is_executable(const fs::path& path) {
  return ::access(path.c_str(), X_OK) == 0 && !fs::is_directory(path);
}

// The server programs: Debian keeps them under /usr/lib/postgresql/<major>/bin (newest wins);
// other systems put them on PATH.
fs::path server_program(const std::string& name) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (is_executable(entry.path() / "bin" / name)) {
      candidates.push_back(entry.path() / "bin" / name);
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    const auto major = [](const fs::path& p) {
      return std::atoi(p.parent_path().parent_path().filename().c_str());
    };
    return major(a) < major(b);
  });
  if (!candidates.empty()) {
    return candidates.back();
  }
  fs::path on_path = find_on_path(name);
  if (on_path.empty()) {
    throw std::runtime_error("PostgreSQL's " + name +
                             " was not found (install Debian's postgresql package)");
  }
  return on_path;
}

// The state file of the ctest fixture's server, when the build has one.
#ifdef MARBLETON_PG_FIXTURE_STATE
constexpr const char* kFixtureState = MARBLETON_PG_FIXTURE_STATE;
#else
constexpr const char* kFixtureState = "";
#endif

}  // namespace

bool is_pg_server(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) {
    return false;
  }
  std::error_code ec;
  if (!fs::exists("/proc/self", ec)) {
    return true;
  }
  // "pid (comm) state ...": a server that died and was not reaped (a container's first process
  // may never reap) stays a zombie that signals still reach.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) {
    return false;
  }
  const char state = stat[close + 2];
  return stat.compare(open + 1, 8, "postgres") == 0 && state != 'Z' && state != 'X';
}

pid_t start_pg_cluster(const fs::path& dir, int port) {
  const bool as_root = ::geteuid() == 0;
  // PostgreSQL refuses to run as root: the cluster belongs to the postgres system user.
  std::vector<std::string> run_as;
  if (as_root) {
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) {
      throw std::runtime_error("running as root, but there is no postgres system user");
    }
    if (::chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("cannot hand " + dir.string() + " to the postgres user");
    }
    fs::path runuser = find_on_path("runuser");
    for (const char* bin : {"/usr/sbin", "/sbin", "/usr/bin"}) {
      if (runuser.empty() && is_executable(fs::path(bin) / "runuser")) {
        runuser = fs::path(bin) / "runuser";
      }
    }
    if (runuser.empty()) {
      throw std::runtime_error("running as root, but runuser was not found");
    }
    run_as = {runuser.string(), "-u", "postgres", "--"};
  }
  auto run = [&](const fs::path& program, std::vector<std::string> args) {
    std::vector<std::string> argv = run_as;
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string first = argv.front();
    argv.erase(argv.begin());
    return run_program(first, argv);
  };

  const fs::path data_dir = dir / "data";
  const fs::path log_file = dir / "server.log";
  RunResult init =
      run(server_program("initdb"), {"-D", data_dir.string(), "-U", PgEndpoint::kUser, "-A",
                                     "trust", "-E", "UTF8", "--locale=C", "--no-sync"});
  if (init.status != 0) {
    throw std::runtime_error("initdb failed:\n" + init.out + init.err);
  }
  {
    // Every suite of a test run shares the server, each of its tests a process with a few
    // sessions, so there are connections enough for a parallel run on a large machine. Commits
    // stay synchronous (cheap without fsync): a commit not yet flushed keeps VACUUM from
    // setting the hint bits of its rows, and a later scan would dirty those pages.
    std::ofstream conf(data_dir / "postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = ''\n"
         << "unix_socket_directories = '" << dir.string() << "'\n"
         << "port = " << port << "\n"
         << "max_connections = 200\n"
         << "shared_buffers = 16MB\n"
         << "fsync = off\n"
         << "full_page_writes = off\n";
  }
  RunResult start = run(server_program("pg_ctl"), {"-D", data_dir.string(), "-l", log_file.string(),
                                                   "-w", "-t", "60", "start"});
  // Whatever pg_ctl says, a pid file means a server process to stop.
  pid_t pid = -1;
  std::ifstream pid_file(data_dir / "postmaster.pid");
  if (pid_t read = 0; pid_file >> read && is_pg_server(read)) {
    pid = read;
  }
  if (start.status != 0 || pid <= 0) {
    stop_pg_cluster(dir, pid);
    throw std::runtime_error("the PostgreSQL server did not start:\n" + start.out + start.err +
                             read_file(log_file));
  }
  return pid;
}

void stop_pg_cluster(const fs::path& dir, pid_t pid) {
  if (pid <= 0 || !is_pg_server(pid)) {
    return;
  }
  // Fast shutdown; the server removes its pid file as the last thing before it exits, which
  // also works when nobody reaps it (a server the fixture program started has another parent).
  ::kill(pid, SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(dir / "data" / "postmaster.pid") && ::kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PgServer::PgServer() : cluster_(dir_.path() / "cluster") {
  fs::create_directory(cluster_);
  // The postgres system user must be able to reach the cluster through the directory.
  fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  endpoint_ = PgEndpoint{cluster_, kPgTestPort};
  pid_ = start_pg_cluster(cluster_, kPgTestPort);
}

PgServer::~PgServer() {
  stop_pg_cluster(cluster_, pid_);
}

std::map<std::string, std::optional<std::string>> PgEndpoint::pg_environment(
    const std::string& database) const {
  return {{"PGHOST", socket_dir.string()},
          {"PGPORT", std::to_string(port)},
          {"PGUSER", kUser},
          {"PGDATABASE", database}};
}

std::string PgEndpoint::database_url(const std::string& database) const {
  return std::string("postgresql://") + kUser + "@/" + database + "?host=" + socket_dir.string() +
         "&port=" + std::to_string(port);
}

std::string PgEndpoint::psql(const std::string& sql, const std::string& database) const {
  fs::path program = find_on_path("psql");
  if (program.empty()) {
    throw std::runtime_error("psql was not found on PATH");
  }
  RunResult result = run_program(
      program.string(), {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h", socket_dir.string(),
                         "-p", std::to_string(port), "-U", kUser, "-d", database, "-c", sql});
  if (result.status != 0) {
    throw std::runtime_error("psql failed on " + sql + ":\n" + result.err);
  }
  return result.out;
}

std::string format_pg_fixture_state(const PgFixtureState& state) {
  return "socket_dir=" + state.socket_dir.string() + "\nport=" + std::to_string(state.port) +
         "\npid=" + std::to_string(state.pid) + "\ndir=" + state.dir.string() + "\n";
}

std::optional<PgFixtureState> parse_pg_fixture_state(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      return std::nullopt;
    }
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* key : {"socket_dir", "port", "pid", "dir"}) {
    if (values[key].empty()) {
      return std::nullopt;
    }
  }
  PgFixtureState state;
  state.socket_dir = values["socket_dir"];
  state.dir = values["dir"];
  try {
    state.port = std::stoi(values["port"]);
    state.pid = static_cast<pid_t>(std::stol(values["pid"]));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return state;
}

const PgEndpoint& shared_pg() {
  // The fixture's server, when the state file names one that is running: a file a stopped run
  // left behind (ctest interrupted before the cleanup) does not count.
  static const std::optional<PgEndpoint> fixture = []() -> std::optional<PgEndpoint> {
    if (*kFixtureState == '\0') {
      return std::nullopt;
    }
    const auto state = parse_pg_fixture_state(read_file(kFixtureState));
    std::error_code ec;
    if (!state || !is_pg_server(state->pid) ||
        !fs::exists(state->socket_dir / (".s.PGSQL." + std::to_string(state->port)), ec)) {
      return std::nullopt;
    }
    return PgEndpoint{state->socket_dir, state->port};
  }();
  if (fixture) {
    return *fixture;
  }
  // Started once, on first use; stopped when the process exits.
  static const PgServer own;
  return own.endpoint();
}

PgDatabase::PgDatabase(const std::string& label, const PgEndpoint& server) : server_(server) {
  // Unique among the processes running at one time; one that reuses the pid of a process that
  // died before dropping its database replaces that database.
  static std::atomic<int> counter{0};
  name_ = label + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  server_.psql("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  server_.psql("CREATE DATABASE " + name_);
}

PgDatabase::~PgDatabase() {
  try {
    server_.psql("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // A server already gone takes its databases with it.
  }
}

}  // namespace marbleton::testing
