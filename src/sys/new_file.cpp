#include "sys/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "sys/fd.h"
#include "sys/files.h"

namespace marbleton::sys {

namespace {

// ".{name}.XXXXXX" beside the target, in the same directory (a link cannot cross file systems).
std::filesystem::path temporary_path(const std::filesystem::path& path, std::mt19937_64& random) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = "." + path.filename().string() + ".";
  for (int i = 0; i < 6; ++i) {
    name.push_back(kLetters[random() % kLetters.size()]);
  }
  return path.parent_path() / name;
}

// Gives the written temporary file its name, failing with EEXIST on any entry of that name
// (a link is not followed). A hard link is the portable way; file systems without them (some
// FUSE and FAT mounts) may still rename without replacing.
int link_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) {
    return EEXIST;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace

Result<NewFile> write_new_file(const std::filesystem::path& path, std::string_view data) {
  // Checked first so that an existing file is reported as such even where no temporary file could
  // be made; the link below makes the final check in the same step as the creation.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    return NewFile::exists;
  }
  std::mt19937_64 random(std::random_device{}());
  std::filesystem::path temporary;
  Fd file;
  for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
    temporary = temporary_path(path, random);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      return fail(describe_errno(errno));
    }
    file.reset(fd);
  }
  if (file.get() < 0) {
    return fail(describe_errno(EEXIST));
  }
  auto written = write_all_within_size_limit(file.get(), data);
  if (written && ::fsync(file.get()) != 0) {
    written = fail(describe_errno(errno));
  }
  // A full disk may show only when the data is flushed, at close.
  if (::close(file.release()) != 0 && written) {
    written = fail(describe_errno(errno));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return tl::unexpected(written.error());
  }
  const int linked = link_without_replacing(temporary, path);
  if (linked != 0) {
    ::unlink(temporary.c_str());
    if (linked == EEXIST) {
      return NewFile::exists;
    }
    return fail(describe_errno(linked));
  }
  return NewFile::written;
}

}  // namespace marbleton::sys
