#include "support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace marbleton::testing {

namespace {

std::vector<std::string> child_environment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) {
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  if (!options.path_prefix.empty()) {
    std::string path;
    for (const auto& dir : options.path_prefix) {
      path += dir.string() + ":";
    }
    path += env.count("PATH") ? env["PATH"] : "/usr/bin:/bin";
    env["PATH"] = path;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) {
    out.push_back(name + "=" + value);
  }
  return out;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (options.stdin_text) {
    // A child that exits without reading its input must fail the write, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = options.stdin_file ? options.stdin_file->string() : "/dev/null";
  if (options.stdin_text) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  auto env_strings = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_strings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  // The child starts with SIGPIPE at its default, as from a shell, whatever this process set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stdin_text) {
    close(in_pipe[0]);
  }
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (options.stdin_text) {
      close(in_pipe[1]);
    }
    throw std::runtime_error("cannot start " + program);
  }
  RunResult result;
  // The input is fed while the outputs are drained, so neither side can fill a pipe and stall.
  std::string_view pending = options.stdin_text ? std::string_view(*options.stdin_text) : "";
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  if (options.stdin_text && pending.empty()) {
    close(in_pipe[1]);
    fds[2].fd = -1;
  }
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // At most PIPE_BUF bytes: after POLLOUT such a write cannot block.
      const ssize_t n =
          (fds[2].revents & POLLOUT) != 0
              ? write(fds[2].fd, pending.data(), std::min<size_t>(pending.size(), PIPE_BUF))
              : -1;
      if (n > 0) {
        pending.remove_prefix(static_cast<size_t>(n));
      }
      // Done, or the child stopped reading: either way it sees the end of its input.
      if (n <= 0 || pending.empty()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult run_marbleton(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(MARBLETON_BINARY, args, options);
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("marbleton-test-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions that a test may have removed, so the tree can be deleted.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& content) const {
  auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream stream(target, std::ios::binary);
  stream << content;
  return target;
}

std::filesystem::path fixture_path(const std::string& relative) {
  return std::filesystem::path(MARBLETON_FIXTURES) / relative;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

std::string fixture(const std::string& relative) {
  const auto path = fixture_path(relative);
  // A mistyped fixture name must fail loudly, not compare against an empty text.
  if (!std::ifstream(path)) {
    throw std::runtime_error("missing fixture " + relative);
  }
  return read_file(path);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::filesystem::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0 &&
        !std::filesystem::is_directory(candidate)) {
      return candidate;
    }
  }
  return {};
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream stream(path, std::ios::binary);
    stream << "#!/bin/sh\n" << body;
  }
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
}

namespace {

// Debian's interpreter, where python3-jsonschema installs the validator.
std::string python_program() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace

std::string sarif_problems(const std::string& sarif, bool locations) {
  const std::filesystem::path schema = MARBLETON_SARIF_SCHEMA;
  if (!std::filesystem::exists(schema)) {
    return "SARIF schema not found at " + schema.string() +
           "; configure with -DMARBLETON_SARIF_SCHEMA=<path to sarif-schema-2.1.0.json>";
  }
  TempDir dir;
  const auto log = dir.write("log.sarif", sarif);
  std::vector<std::string> args = {fixture_path("ci/check_sarif.py").string(), schema.string(),
                                   log.string()};
  if (locations) {
    args.push_back("--locations");
  }
  const RunResult result = run_program(python_program(), args);
  if (result.status != 0) {
    return "validator exit " + std::to_string(result.status) + ":\n" + result.out + result.err;
  }
  return "";
}

}  // namespace marbleton::testing
