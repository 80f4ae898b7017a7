#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "text/utf8.h"

// sys/: the operating system's edge (files, environment, child processes, the thread pool).
// Includes only error/ and text/.
namespace marbleton::sys {

// The most any input file or standard input may hold (1 GiB): past it a run fails with a message
// naming the input rather than filling the machine's memory.
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 30;

// Reads the whole file as UTF-8 text. Fails with the system's description (no path in it),
// for example "No such file or directory", "Is a directory", or
// "stream did not contain valid UTF-8". Only regular files are read: a named pipe, device or
// socket is refused without blocking, with a message that names the path ("{path} is a named
// pipe, not a regular file"), so that a FIFO cannot hang a run and /dev/zero cannot fill memory.
// A file longer than `max_bytes` fails with "{path} is larger than {n} bytes" before more than
// `max_bytes` + 64 KiB bytes are held.
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::uint64_t max_bytes = kMaxInputBytes);

// The file name that stands for standard input wherever a command reads SQL or a plan.
inline constexpr std::string_view kStandardInput = "-";

// The name an error gives standard input.
inline constexpr std::string_view kStandardInputName = "standard input";

// As read_text_file, except that "-" reads standard input to its end (one text, so editors and
// pipes can hand over a buffer), under the same cap: past it, "standard input is larger than
// {n} bytes". Standard input can be read once per process.
Result<std::string> read_text_input(const std::string& path,
                                    std::uint64_t max_bytes = kMaxInputBytes);

// Reads the open descriptor `fd` (a pipe, a terminal, a redirected file) to its end as UTF-8
// text; past `max_bytes` it fails with "{name} is larger than {n} bytes". A regular file that
// is already too large fails before anything is read. The caller owns the descriptor.
Result<std::string> read_text_descriptor(int fd, std::string_view name, std::uint64_t max_bytes);

// Reads the whole file as bytes, without any check of the encoding; otherwise as above.
Result<std::string> read_binary_file(const std::filesystem::path& path,
                                     std::uint64_t max_bytes = kMaxInputBytes);

// The message used when text is not UTF-8.
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

// The description of an errno value, as the C library words it.
std::string describe_errno(int error_number);

// Writes all of `data` to the file descriptor, retrying short writes. Fails with the system's
// description, for example "No space left on device" or "Bad file descriptor".
Result<void> write_all(int fd, std::string_view data);

// As write_all, except that a write past the process's file size limit (RLIMIT_FSIZE) fails
// with "File too large" instead of ending the process by SIGXFSZ, so that a caller can remove
// what it wrote.
Result<void> write_all_within_size_limit(int fd, std::string_view data);

// Replaces the file at `path` with `data` so that a reader sees either the old file or the whole
// new one: the data goes to a new temporary file in the same directory, which is flushed to
// disk and then renamed over `path`. A failed or cut-off write (a full disk, a file size limit)
// removes the temporary file and leaves `path` as it was. An existing file keeps its permission
// bits; a new one gets the usual 0666 less the umask.
//
// Nothing is written through a symbolic link, so a link committed to a repository cannot aim a
// write outside it: a `path` that is a symbolic link (dangling or not) fails with
// "{path} is a symbolic link; refusing to write through it", and a directory of `path` that is
// one fails with "{directory} is a symbolic link, not a directory; refusing to write through
// it". A `path` that exists and is not a regular file fails with "{path} is not a regular file".
// Other failures carry the system's description, for example "No such file or directory" or
// "File too large".
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view data);

}  // namespace marbleton::sys
