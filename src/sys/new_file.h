#pragma once

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace marbleton::sys {

enum class NewFile { written, exists };

// Creates `path` and writes `data` to it, only if nothing of that name exists: an existing file,
// directory or symbolic link (even a dangling one, which is never followed) gives `exists` and is
// left untouched. Other failures carry the system's description (no path in it); a file that
// could not be written whole is removed again.
Result<NewFile> write_new_file(const std::filesystem::path& path, std::string_view data);

}  // namespace marbleton::sys
