#pragma once

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace marbleton::sys {

enum class NewFile { written, exists };

// Creates `path` holding `data`, only if nothing of that name exists: an existing file,
// directory or symbolic link (even a dangling one, which is never followed) gives `exists` and is
// left untouched. The file appears whole or not at all: the data goes to a temporary file next to
// it, which is flushed and then linked in under the name in one step that fails on any existing
// entry. A write cut off (a full disk, a file size limit) leaves no file of either name. Other
// failures carry the system's description (no path in it), for example "File too large".
Result<NewFile> write_new_file(const std::filesystem::path& path, std::string_view data);

}  // namespace marbleton::sys
