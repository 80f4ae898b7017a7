#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys/files.h"

extern char** environ;

namespace marbleton::sys {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// Reads both pipes until both are closed, so a child that fills one never blocks on it.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[1 << 16];
  while (open_count > 0) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  return true;
}

}  // namespace

std::string ProcessOutput::describe_status() const {
  if (exit_code) {
    return "exit status: " + std::to_string(*exit_code);
  }
  if (signal) {
    return "signal: " + std::to_string(*signal);
  }
  return "unknown status";
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return fail("no program to run");
  }
  Fd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return fail(describe_errno(errno));
  }

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    return fail(describe_errno(rc));
  }
  // A child started without these would share our standard streams, so any failure to
  // record them stops the start.
  rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  }
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(describe_errno(rc));
  }

  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    raw.push_back(const_cast<char*>(arg.c_str()));
  }
  raw.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return fail(describe_errno(rc));
  }
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  bool drained = drain(out_read.get(), err_read.get(), output.stdout_text, output.stderr_text);
  int drain_errno = errno;
  // Closing our ends before waiting means a child still writing after a failed drain gets
  // SIGPIPE instead of blocking on a full pipe while we block in waitpid.
  out_read.reset();
  err_read.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(describe_errno(errno));
    }
  }
  if (!drained) {
    return fail(describe_errno(drain_errno));
  }
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
  return output;
}

}  // namespace marbleton::sys
