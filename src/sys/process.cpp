#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "sys/fd.h"
#include "sys/files.h"
#include "text/text.h"
#include "text/utf8.h"

extern char** environ;

namespace marbleton::sys {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the wait looks at the clock, the interruption flag and a stopped child while the
// child stays silent.
constexpr int kSliceMs = 200;
// How long an ended group gets to clean up (git removes its lock files) before SIGKILL.
constexpr milliseconds kGracePeriod{2000};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

volatile sig_atomic_t g_interrupt_signal = 0;

extern "C" void note_interrupt(int signal_number) {
  g_interrupt_signal = signal_number;
}

// While a child runs, SIGINT, SIGTERM, SIGHUP and SIGQUIT are noted instead of ending this process
// at once, so the child's group (which the terminal's Ctrl-C no longer reaches) is ended first. A
// signal this process was told to ignore stays ignored. The handlers are process-wide, so children
// are run one at a time, as the rest of the program does.
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupt_signal = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction current {};
      if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction noting {};
      noting.sa_handler = note_interrupt;
      sigemptyset(&noting.sa_mask);
      noting.sa_flags = 0;  // no SA_RESTART: poll returns at once with EINTR
      installed_[i] = ::sigaction(kSignals[i], &noting, &saved_[i]) == 0;
    }
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  ~InterruptGuard() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (installed_[i]) {
        ::sigaction(kSignals[i], &saved_[i], nullptr);
      }
    }
  }
  int received() const { return g_interrupt_signal; }

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, kSignals.size()> saved_{};
  std::array<bool, kSignals.size()> installed_{};
};

std::string signal_name(int signal_number) {
  const char* description = ::strsignal(signal_number);
  std::string text = "signal " + std::to_string(signal_number);
  if (description != nullptr) {
    text += " (" + std::string(description) + ")";
  }
  return text;
}

std::string describe_duration(milliseconds duration) {
  auto count = duration.count();
  auto plural = [](long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (count > 0 && count % 60000 == 0) {
    return plural(count / 60000, "minute");
  }
  if (count % 1000 == 0) {
    return plural(count / 1000, "second");
  }
  return std::to_string(count) + " ms";
}

// The child's environment: ours with `extra` set on top.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (extra.find(std::string(name)) == extra.end()) {
      entries.emplace_back(text);
    }
  }
  for (const auto& [name, value] : extra) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// Ends the child's whole group: SIGTERM (and SIGCONT, so a stopped child sees it), a grace
// period for the leader to exit, then SIGKILL for whatever is left. Reaps the leader.
void end_group(pid_t pid, bool& reaped, int& status) {
  ::kill(-pid, SIGTERM);
  ::kill(-pid, SIGCONT);
  const auto give_up = Clock::now() + kGracePeriod;
  while (!reaped && Clock::now() < give_up) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  while (!reaped) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid || (r < 0 && errno != EINTR)) {
      reaped = true;
    }
  }
}

}  // namespace

std::string describe_size(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes > 0 && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

std::string ProcessOutput::failure_reason() const {
  std::string complaint(text::trim(text::utf8_lossy(stderr_text)));
  std::string reason;
  if (stopped) {
    reason = *stopped;
  } else if (signal) {
    reason = "killed by " + signal_name(*signal);
  }
  if (reason.empty()) {
    return complaint;
  }
  return complaint.empty() ? reason : reason + ": " + complaint;
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options) {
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

  // A group of its own, so ending the child also ends what it started; default dispositions
  // and an empty mask, so the group can be ended even when this process ignores the signals.
  posix_spawnattr_t attributes;
  rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(describe_errno(rc));
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  rc = posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) {
    rc = posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (rc == 0) {
    rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  }
  if (rc == 0) {
    rc = posix_spawnattr_setsigmask(&attributes, &empty_mask);
  }
  if (rc != 0) {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return fail(describe_errno(rc));
  }

  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    raw.push_back(const_cast<char*>(arg.c_str()));
  }
  raw.push_back(nullptr);
  std::vector<std::string> env_entries;
  std::vector<char*> env_raw;
  char** envp = environ;
  if (!options.environment.empty()) {
    env_entries = child_environment(options.environment);
    for (auto& entry : env_entries) {
      env_raw.push_back(entry.data());
    }
    env_raw.push_back(nullptr);
    envp = env_raw.data();
  }

  InterruptGuard interrupts;
  const auto started = Clock::now();
  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, raw[0], &actions, &attributes, raw.data(), envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return fail(describe_errno(rc));
  }
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&output.stdout_text, &output.stderr_text};
  int open_count = 2;
  bool reaped = false;
  int status = 0;
  int wait_errno = 0;
  int idle_ms = 1;
  std::optional<std::string> stop;
  // Set once the child alone has been sent SIGINT: when its group is ended if it is still there.
  std::optional<Clock::time_point> interrupted_until;
  bool group_ended = false;
  char buffer[1 << 16];

  while (open_count > 0 || !reaped) {
    int timeout_ms = kSliceMs;
    if (open_count == 0) {
      // Only the exit is missing, which follows the closing of the pipes closely.
      timeout_ms = idle_ms;
      idle_ms = std::min(idle_ms * 2, kSliceMs);
    }
    // Once the child has been interrupted, the wait runs to the end of its grace period.
    std::optional<Clock::time_point> deadline = interrupted_until;
    if (!deadline && options.time_limit) {
      deadline = started + *options.time_limit;
    }
    if (deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
      timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, timeout_ms));
    }
    int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      wait_errno = errno;
      stop = describe_errno(errno);
    }
    for (int i = 0; ready > 0 && i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      const std::size_t kept = output.stdout_text.size() + output.stderr_text.size();
      std::size_t room = options.output_limit - kept;
      std::size_t take = std::min(room, static_cast<std::size_t>(n));
      sinks[i]->append(buffer, take);
      if (take < static_cast<std::size_t>(n)) {
        stop = "output exceeded " + describe_size(options.output_limit);
      }
    }
    if (!reaped) {
      pid_t r = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
      if (r == pid && WIFSTOPPED(status)) {
        int why = WSTOPSIG(status);
        if (why == SIGTTIN || why == SIGTTOU) {
          stop = "stopped waiting for terminal input (" + signal_name(why) + ")";
        }
      } else if (r == pid) {
        reaped = true;
      } else if (r < 0 && errno != EINTR) {
        wait_errno = errno;
        reaped = true;
        open_count = 0;
      }
    }
    bool interrupt = false;
    if (interrupts.received() != 0) {
      stop = "interrupted by " + signal_name(interrupts.received());
      interrupt = true;
    }
    if (options.time_limit && Clock::now() - started >= *options.time_limit && !stop) {
      stop = "timed out after " + describe_duration(*options.time_limit);
      interrupt = true;
    }
    if (interrupt && options.interrupt_child_first && !reaped && !interrupted_until) {
      ::kill(pid, SIGINT);
      interrupted_until = Clock::now() + kGracePeriod;
    }
    // The interrupted child keeps its output drained while it winds down on its own.
    const bool winding_down = interrupted_until && !reaped && Clock::now() < *interrupted_until;
    if (stop && !winding_down) {
      end_group(pid, reaped, status);
      group_ended = true;
      break;
    }
  }
  // A child that wound down on its own may have left members of its group behind.
  if (stop && !group_ended) {
    end_group(pid, reaped, status);
  }
  // Closing our ends first means a child still writing gets SIGPIPE instead of blocking.
  out_read.reset();
  err_read.reset();

  if (wait_errno != 0) {
    return fail(describe_errno(wait_errno));
  }
  output.stopped = std::move(stop);
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
  return output;
}

}  // namespace marbleton::sys
