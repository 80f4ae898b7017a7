#include "sys/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marbleton::sys {

std::string describe_errno(int error_number) {
  return std::strerror(error_number);
}

namespace {

// Reads `fd` to its end. The caller owns the descriptor.
Result<std::string> read_all(int fd) {
  std::string data;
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

Result<std::string> read_binary_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(describe_errno(errno));
  }
  auto data = read_all(fd);
  ::close(fd);
  return data;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  return checked_utf8(read_binary_file(path));
}

Result<std::string> read_text_input(const std::string& path) {
  if (path == kStandardInput) {
    return checked_utf8(read_all(STDIN_FILENO));
  }
  return read_text_file(path);
}

}  // namespace marbleton::sys
