#include "sys/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "repo/git_fixture.h"
#include "support/support.h"

namespace marbleton::sys {
namespace {

using testing::read_file;
using testing::TempDir;

// The names in `dir`, to show that no temporary file is left behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomically, CreatesAndReplacesKeepingThePermissions) {
  TempDir dir;
  const auto target = dir.path() / "baseline.json";
  ASSERT_TRUE(write_file_atomically(target, "first\n"));
  EXPECT_EQ(read_file(target), "first\n");

  std::filesystem::permissions(target, std::filesystem::perms(0640));
  ASSERT_TRUE(write_file_atomically(target, "second\n"));
  EXPECT_EQ(read_file(target), "second\n");
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"baseline.json"});

  // A relative path is written below the working directory.
  std::filesystem::create_directory(dir.path() / "sub");
  {
    testing::ScopedCwd cwd(dir.path());
    const auto written = write_file_atomically("sub/./relative.json", "r");
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_TRUE(write_file_atomically("top.json", "t"));
  }
  EXPECT_EQ(read_file(dir.path() / "sub/relative.json"), "r");
  EXPECT_EQ(read_file(dir.path() / "top.json"), "t");
}

// A symbolic link, wherever it stands on the path, is never written through: the file it points
// at keeps its contents, a dangling link's target is not created, and the link stays.
TEST(WriteFileAtomically, RefusesSymbolicLinks) {
  TempDir dir;
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directory(outside);
  const auto victim = dir.write("outside/victim", "precious\n");
  const auto repo = dir.path() / "repo";
  std::filesystem::create_directory(repo);
  std::filesystem::create_symlink(victim, repo / "linked.json");
  std::filesystem::create_symlink(outside / "created", repo / "dangling.json");
  std::filesystem::create_directory_symlink(outside, repo / "ci");

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {repo / "linked.json",
       (repo / "linked.json").string() + " is a symbolic link; refusing to write through it"},
      {repo / "dangling.json",
       (repo / "dangling.json").string() + " is a symbolic link; refusing to write through it"},
      {repo / "ci" / "baseline.json",
       (repo / "ci").string() +
           " is a symbolic link, not a directory; refusing to write through it"},
      {repo / "ci" / "victim",
       (repo / "ci").string() +
           " is a symbolic link, not a directory; refusing to write through it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto written = write_file_atomically(c.path, "hostile\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, c.error);
  }
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"victim"});
  EXPECT_EQ(names_in(repo), (std::vector<std::string>{"ci", "dangling.json", "linked.json"}));
  EXPECT_TRUE(std::filesystem::is_symlink(repo / "linked.json"));
}

TEST(WriteFileAtomically, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "directory");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {dir.path() / "directory", (dir.path() / "directory").string() + " is not a regular file"},
      {dir.path() / "fifo", (dir.path() / "fifo").string() + " is not a regular file"},
      {dir.path() / "missing" / "x.json", "No such file or directory"},
      {dir.path() / "fifo" / "x.json", "Not a directory"},
      {dir.path() / ".", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto written = write_file_atomically(c.path, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, c.error);
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"directory", "fifo"}));
}

// A write cut off by the file size limit (as a full disk would cut it) fails with the system's
// words and leaves the old file whole; without the temporary file, the limit once left the first
// 4,096 bytes of a baseline as invalid JSON. The limit is set in a child so this process keeps
// writing freely.
TEST(WriteFileAtomically, ACutOffWriteLeavesTheOldFile) {
  TempDir dir;
  const auto target = dir.write("baseline.json", "{\"version\": 1, \"findings\": []}\n");
  const std::string large(64 * 1024, 'x');
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    struct rlimit limit {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto written = write_file_atomically(target, large);
    const std::string message = written ? "written" : written.error().message;
    (void)write_all(report[1], message);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string message;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(message, "File too large");
  EXPECT_EQ(read_file(target), "{\"version\": 1, \"findings\": []}\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"baseline.json"});
}

// Standard input and files share one cap; a stream without end is cut off one byte past it.
TEST(ReadTextInput, StopsAtTheCapAndNamesTheInput) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_TRUE(write_all(pipe_ends[1], std::string(5000, 'a')));
  ::close(pipe_ends[1]);
  const auto over = read_text_descriptor(pipe_ends[0], kStandardInputName, 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "standard input is larger than 1000 bytes");
  // No more than one byte past the cap was taken from the pipe.
  std::string rest(5000, '\0');
  EXPECT_EQ(::read(pipe_ends[0], rest.data(), rest.size()), 5000 - 1001);
  ::close(pipe_ends[0]);

  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_TRUE(write_all(pipe_ends[1], std::string(1000, 'a')));
  ::close(pipe_ends[1]);
  const auto at_cap = read_text_descriptor(pipe_ends[0], kStandardInputName, 1000);
  ::close(pipe_ends[0]);
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->size(), 1000u);

  TempDir dir;
  const auto file = dir.write("q.sql", std::string(1001, 'a'));
  const auto too_large = read_text_input(file.string(), 1000);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, file.string() + " is larger than 1000 bytes");
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const auto redirected = read_text_descriptor(fd, kStandardInputName, 1000);
  ::close(fd);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().message, "standard input is larger than 1000 bytes");
  EXPECT_EQ(kMaxInputBytes, std::uint64_t{1} << 30);
}

// The peak resident memory of this process so far, from the kernel's high-water mark.
std::size_t peak_resident_bytes() {
  const std::string status = read_file("/proc/self/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) * 1024;
}

// Standard input read to its cap holds the input once: a string that doubled as it grew once
// held its old and its new buffer together, 2.1 GB for 1 GiB of input. Measured in a child, whose
// high-water mark starts at what it holds when it is forked; a thread of the child feeds the pipe.
TEST(ReadTextInput, HoldsTheInputOnceWhileReadingIt) {
  // Just past a power of two, where a doubling string has to copy what it holds; under the cap.
  constexpr std::size_t kInput = std::size_t{33} << 20;
  constexpr std::size_t kCap = std::size_t{64} << 20;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
      ::_exit(2);
    }
    std::thread writer([&] {
      const std::string chunk(std::size_t{1} << 20, 'a');
      for (std::size_t sent = 0; sent < kInput; sent += chunk.size()) {
        (void)write_all(pipe_ends[1], chunk);
      }
      ::close(pipe_ends[1]);
    });
    const std::size_t before = peak_resident_bytes();
    const auto text = read_text_descriptor(pipe_ends[0], kStandardInputName, kCap);
    const std::size_t grown = peak_resident_bytes() - before;
    writer.join();
    const std::string line = std::to_string(text ? text->size() : 0) + " " + std::to_string(grown);
    (void)write_all(report[1], line);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  const std::size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << line;
  EXPECT_EQ(std::stoull(line.substr(0, space)), kInput);
  // The input, the writer's chunk and the sanitizers' shadow of the buffer, when they run.
  const std::size_t grown = std::stoull(line.substr(space + 1));
  EXPECT_LT(grown, kInput + kInput / 4) << "peak grew by " << grown << " bytes";
}

}  // namespace
}  // namespace marbleton::sys
