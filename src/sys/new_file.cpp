#include "sys/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/files.h"

namespace marbleton::sys {

Result<NewFile> write_new_file(const std::filesystem::path& path, std::string_view data) {
  // O_EXCL with O_CREAT fails on any existing entry, links included, so the check and the
  // creation are one step: no other process can slip a link in between.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      return NewFile::exists;
    }
    return fail(describe_errno(errno));
  }
  auto written = write_all(fd, data);
  // A full disk may show only when the data is flushed, at close.
  if (::close(fd) != 0 && written) {
    written = fail(describe_errno(errno));
  }
  if (!written) {
    ::unlink(path.c_str());
    return tl::unexpected(written.error());
  }
  return NewFile::written;
}

}  // namespace marbleton::sys
