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

// Reads the whole file as UTF-8 text. Fails with the system's description (no path in it),
// for example "No such file or directory", "Is a directory", or
// "stream did not contain valid UTF-8". Only regular files are read: a named pipe, device or
// socket is refused without blocking, with a message that names the path ("{path} is a named
// pipe, not a regular file"), so that a FIFO cannot hang a run and /dev/zero cannot fill memory.
// With `max_bytes`, a file longer than that fails with "{path} is larger than {n} bytes" before
// more than `max_bytes` + 1 bytes are held.
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::optional<std::uint64_t> max_bytes = std::nullopt);

// The file name that stands for standard input wherever a command reads SQL or a plan.
inline constexpr std::string_view kStandardInput = "-";

// As read_text_file, except that "-" reads standard input to its end (one text, so editors and
// pipes can hand over a buffer). Standard input can be read once per process.
Result<std::string> read_text_input(const std::string& path);

// Reads the whole file as bytes, without any check of the encoding; otherwise as above.
Result<std::string> read_binary_file(const std::filesystem::path& path,
                                     std::optional<std::uint64_t> max_bytes = std::nullopt);

// The message used when text is not UTF-8.
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

// The description of an errno value, as the C library words it.
std::string describe_errno(int error_number);

// Writes all of `data` to the file descriptor, retrying short writes. Fails with the system's
// description, for example "No space left on device" or "Bad file descriptor".
Result<void> write_all(int fd, std::string_view data);

}  // namespace marbleton::sys
