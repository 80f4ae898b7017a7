#include "sys/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sys/fd.h"

namespace marbleton::sys {

namespace {

// What kind of non-regular file `mode` describes, for the refusal message.
const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a named pipe";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "a special file";
}

// Reads `fd` onto `data` to its end or, with `max_bytes`, until it holds more than that: the
// caller tells "too large" from "complete" by the size. The caller owns the descriptor.
Result<std::string> read_all(int fd, std::string data, std::optional<std::uint64_t> max_bytes) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(describe_errno(errno));
    }
    if (n == 0) {
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
    // Some files report a size of 0 and still hold data (/proc), or grow while being read.
    if (max_bytes && data.size() > *max_bytes) {
      break;
    }
  }
  return data;
}

Result<std::string> checked_utf8(Result<std::string> data) {
  if (data && !text::is_valid_utf8(*data)) {
    return fail(std::string(kInvalidUtf8Message));
  }
  return data;
}

}  // namespace

std::string describe_errno(int error_number) {
  return std::strerror(error_number);
}

Result<std::string> read_binary_file(const std::filesystem::path& path,
                                     std::optional<std::uint64_t> max_bytes) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer. A regular file ignores it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return fail(describe_errno(errno));
  }
  Fd closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail(describe_errno(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    return fail(describe_errno(EISDIR));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(path.string() + " is " + special_kind(info.st_mode) + ", not a regular file");
  }
  // Back to blocking reads, so a file on a slow file system is read whole, not cut short.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  auto too_large = [&] {
    return fail(path.string() + " is larger than " + std::to_string(*max_bytes) + " bytes");
  };
  if (max_bytes && static_cast<std::uint64_t>(info.st_size) > *max_bytes) {
    return too_large();
  }
  std::string data;
  if (info.st_size > 0) {
    data.reserve(static_cast<std::size_t>(info.st_size));
  }
  auto read = read_all(fd, std::move(data), max_bytes);
  if (read && max_bytes && read->size() > *max_bytes) {
    return too_large();
  }
  return read;
}

Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::optional<std::uint64_t> max_bytes) {
  return checked_utf8(read_binary_file(path, max_bytes));
}

Result<std::string> read_text_input(const std::string& path) {
  if (path == kStandardInput) {
    return checked_utf8(read_all(STDIN_FILENO, std::string(), std::nullopt));
  }
  return read_text_file(path);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(describe_errno(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace marbleton::sys
