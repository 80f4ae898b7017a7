#include "sys/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marbleton::sys {

std::string describe_errno(int error_number) {
  return std::strerror(error_number);
}

Result<std::string> read_binary_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(describe_errno(errno));
  }
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int saved = errno;
      ::close(fd);
      return fail(describe_errno(saved));
    }
    if (n == 0) {
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto data = read_binary_file(path);
  if (!data) {
    return data;
  }
  if (!text::is_valid_utf8(*data)) {
    return fail(std::string(kInvalidUtf8Message));
  }
  return data;
}

}  // namespace marbleton::sys
