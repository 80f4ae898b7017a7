#include "sys/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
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

// Makes room in `data` for everything up to one byte past the cap, at once: a string that
// doubles as it grows holds its old and its new buffer together while it copies, twice the input
// at the end. The room is only address space until bytes are read into it. Where even that
// cannot be had (a strict overcommit policy), the string grows as it must.
void reserve_to_cap(std::string& data, std::uint64_t max_bytes) {
  const std::uint64_t whole = std::min<std::uint64_t>(max_bytes, data.max_size() - 1) + 1;
  try {
    data.reserve(static_cast<std::size_t>(whole));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

// Reads `fd` onto `data` to its end or until it holds one byte more than `max_bytes`: the
// caller tells "too large" from "complete" by the size. The caller owns the descriptor.
// Everything lands in the one buffer of `data`: once the input outgrows the room it had (a
// pipe's first 64 KiB, a file's size as reported), the buffer is made as large as the cap.
Result<std::string> read_all(int fd, std::string data, std::uint64_t max_bytes) {
  char buffer[1 << 16];
  bool reserved = false;
  for (;;) {
    // Never ask for more than one byte past the cap, so a stream without end is cut off there.
    const std::uint64_t room = max_bytes - std::min<std::uint64_t>(max_bytes, data.size()) + 1;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
    ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(describe_errno(errno));
    }
    if (n == 0) {
      break;
    }
    if (!reserved && data.size() + static_cast<std::size_t>(n) > data.capacity()) {
      reserve_to_cap(data, max_bytes);
      reserved = true;
    }
    data.append(buffer, static_cast<size_t>(n));
    // Some files report a size of 0 and still hold data (/proc), or grow while being read.
    if (data.size() > max_bytes) {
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

std::string too_large_message(std::string_view name, std::uint64_t max_bytes) {
  return std::string(name) + " is larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

std::string describe_errno(int error_number) {
  return std::strerror(error_number);
}

Result<std::string> read_binary_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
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
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail(too_large_message(path.string(), max_bytes));
  }
  std::string data;
  if (info.st_size > 0) {
    data.reserve(static_cast<std::size_t>(info.st_size));
  }
  auto read = read_all(fd, std::move(data), max_bytes);
  if (read && read->size() > max_bytes) {
    return fail(too_large_message(path.string(), max_bytes));
  }
  return read;
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return checked_utf8(read_binary_file(path, max_bytes));
}

Result<std::string> read_text_descriptor(int fd, std::string_view name, std::uint64_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail(too_large_message(name, max_bytes));
  }
  std::string data;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    data.reserve(static_cast<std::size_t>(info.st_size));
  }
  auto read = read_all(fd, std::move(data), max_bytes);
  if (read && read->size() > max_bytes) {
    return fail(too_large_message(name, max_bytes));
  }
  return checked_utf8(std::move(read));
}

Result<std::string> read_text_input(const std::string& path, std::uint64_t max_bytes) {
  if (path == kStandardInput) {
    return read_text_descriptor(STDIN_FILENO, kStandardInputName, max_bytes);
  }
  return read_text_file(path, max_bytes);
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

namespace {

// While alive, a write past the file size limit fails with EFBIG instead of ending the process
// with SIGXFSZ, so the half-written temporary file can be removed and the failure reported.
class IgnoreFileSizeSignal {
 public:
  IgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed_ = ::sigaction(SIGXFSZ, &ignore, &saved_) == 0;
  }
  IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
  IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;
  ~IgnoreFileSizeSignal() {
    if (installed_) {
      ::sigaction(SIGXFSZ, &saved_, nullptr);
    }
  }

 private:
  struct sigaction saved_ {};
  bool installed_ = false;
};

}  // namespace

Result<void> write_all_within_size_limit(int fd, std::string_view data) {
  IgnoreFileSizeSignal file_size_limit_is_an_error;
  return write_all(fd, data);
}

namespace {

std::string refusal_through_link(const std::string& name) {
  return name + " is a symbolic link; refusing to write through it";
}

// Opens the directory `dir` one component at a time without following a symbolic link; fills
// `opened` (AT_FDCWD stays for the working directory itself).
Result<void> open_real_directory(const std::filesystem::path& dir, Fd& owner, int& opened) {
  opened = AT_FDCWD;
  std::filesystem::path walked;
  for (const std::filesystem::path& part : dir) {
    const std::string component = part.string();
    if (component.empty() || component == ".") {
      walked /= part;
      continue;
    }
    walked /= part;
    const int next =
        ::openat(opened, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      struct stat info {};
      if (::fstatat(opened, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return fail(walked.string() +
                    " is a symbolic link, not a directory; refusing to write through it");
      }
      return fail(describe_errno(error));
    }
    owner.reset(next);
    opened = next;
  }
  return {};
}

// A name for the temporary file next to `name` that no file has yet: ".{name}.XXXXXX".
std::string temporary_name(const std::string& name, std::mt19937_64& random) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix.push_back(kLetters[random() % kLetters.size()]);
  }
  return "." + name + "." + suffix;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return fail(describe_errno(EISDIR));
  }
  Fd directory_owner;
  int directory = AT_FDCWD;
  if (auto opened = open_real_directory(path.parent_path(), directory_owner, directory); !opened) {
    return opened;
  }

  std::optional<mode_t> kept_mode;
  struct stat target {};
  if (::fstatat(directory, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(target.st_mode)) {
      return fail(refusal_through_link(path.string()));
    }
    if (!S_ISREG(target.st_mode)) {
      return fail(path.string() + " is not a regular file");
    }
    kept_mode = target.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(describe_errno(errno));
  }

  std::mt19937_64 random(std::random_device{}());
  std::string temporary;
  Fd file;
  for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
    temporary = temporary_name(name, random);
    const int fd = ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      return fail(describe_errno(errno));
    }
    file.reset(fd);
  }
  if (file.get() < 0) {
    return fail(describe_errno(EEXIST));
  }

  auto written = [&]() -> Result<void> {
    if (kept_mode && ::fchmod(file.get(), *kept_mode) != 0) {
      return fail(describe_errno(errno));
    }
    if (auto all = write_all_within_size_limit(file.get(), data); !all) {
      return all;
    }
    if (::fsync(file.get()) != 0) {
      return fail(describe_errno(errno));
    }
    // close() can report a delayed write error (NFS); it counts as a failed write.
    const int fd = file.release();
    if (::close(fd) != 0) {
      return fail(describe_errno(errno));
    }
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
      return fail(describe_errno(errno));
    }
    return {};
  }();
  if (!written) {
    file.reset();
    ::unlinkat(directory, temporary.c_str(), 0);
    return written;
  }
  // The rename is durable once the directory is on disk too; a directory that cannot be synced
  // (some file systems refuse) still holds the new file.
  const int synced =
      directory == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::dup(directory);
  if (synced >= 0) {
    ::fsync(synced);
    ::close(synced);
  }
  return {};
}

}  // namespace marbleton::sys
