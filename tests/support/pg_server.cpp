#include "support/pg_server.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

// Guards against signalling an unrelated process through a stale pid file.
bool is_postgres(pid_t pid) {
  std::error_code ec;
  const fs::path proc = "/proc/" + std::to_string(pid);
  if (!fs::exists("/proc/self", ec)) {
    return true;
  }
  std::string comm = read_file(proc / "comm");
  return comm.rfind("postgres", 0) == 0;
}

}  // namespace

PgServer::PgServer() {
  const bool as_root = ::geteuid() == 0;
  const fs::path cluster = dir_.path() / "cluster";
  fs::create_directory(cluster);
  // PostgreSQL refuses to run as root: the cluster belongs to the postgres system user, who
  // must also be able to reach it through the temporary directory.
  std::vector<std::string> run_as;
  if (as_root) {
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) {
      throw std::runtime_error("running as root, but there is no postgres system user");
    }
    fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
    if (::chown(cluster.c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("cannot hand " + cluster.string() + " to the postgres user");
    }
    fs::path runuser = find_on_path("runuser");
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin"}) {
      if (runuser.empty() && is_executable(fs::path(dir) / "runuser")) {
        runuser = fs::path(dir) / "runuser";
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

  data_dir_ = cluster / "data";
  socket_dir_ = cluster;
  log_file_ = cluster / "server.log";

  RunResult init =
      run(server_program("initdb"), {"-D", data_dir_.string(), "-U", kUser, "-A", "trust", "-E",
                                     "UTF8", "--locale=C", "--no-sync"});
  if (init.status != 0) {
    throw std::runtime_error("initdb failed:\n" + init.out + init.err);
  }
  {
    std::ofstream conf(data_dir_ / "postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = ''\n"
         << "unix_socket_directories = '" << socket_dir_.string() << "'\n"
         << "port = " << kPort << "\n"
         << "max_connections = 10\n"
         << "shared_buffers = 16MB\n"
         << "fsync = off\n"
         << "synchronous_commit = off\n"
         << "full_page_writes = off\n";
  }
  RunResult start = run(server_program("pg_ctl"), {"-D", data_dir_.string(), "-l",
                                                   log_file_.string(), "-w", "-t", "60", "start"});
  // Whatever pg_ctl says, a pid file means a server process to stop.
  std::ifstream pid_file(data_dir_ / "postmaster.pid");
  if (pid_t pid = 0; pid_file >> pid && pid > 0 && is_postgres(pid)) {
    pid_ = pid;
  }
  if (start.status != 0 || pid_ <= 0) {
    stop();
    throw std::runtime_error("the PostgreSQL server did not start:\n" + start.out + start.err +
                             read_file(log_file_));
  }
}

PgServer::~PgServer() {
  stop();
}

void PgServer::stop() {
  if (pid_ <= 0) {
    return;
  }
  // Fast shutdown; the server removes its pid file as the last thing before it exits, which
  // also works when nobody reaps it.
  ::kill(pid_, SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(data_dir_ / "postmaster.pid") && ::kill(pid_, 0) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

std::map<std::string, std::optional<std::string>> PgServer::pg_environment() const {
  return {{"PGHOST", socket_dir_.string()},
          {"PGPORT", std::to_string(kPort)},
          {"PGUSER", kUser},
          {"PGDATABASE", kDatabase}};
}

std::string PgServer::database_url() const {
  return std::string("postgresql://") + kUser + "@/" + kDatabase + "?host=" + socket_dir_.string() +
         "&port=" + std::to_string(kPort);
}

std::string PgServer::psql(const std::string& sql) const {
  fs::path program = find_on_path("psql");
  if (program.empty()) {
    throw std::runtime_error("psql was not found on PATH");
  }
  RunResult result =
      run_program(program.string(),
                  {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h", socket_dir_.string(),
                   "-p", std::to_string(kPort), "-U", kUser, "-d", kDatabase, "-c", sql});
  if (result.status != 0) {
    throw std::runtime_error("psql failed on " + sql + ":\n" + result.err);
  }
  return result.out;
}

}  // namespace marbleton::testing
