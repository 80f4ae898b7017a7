#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

// Path text helpers shared by the walk, git change detection and the reports. Paths are byte
// strings with '/' separators; nothing here touches the file system except `current_dir`.
namespace marbleton::repo {

// `base` joined with `relative`; an absolute `relative` stands alone, an empty `base` adds
// nothing.
std::string join_path(std::string_view base, std::string_view relative);

// True when `path` equals `prefix` or lies below it, compared component by component: empty
// and "." components are ignored, ".." is compared as written.
bool path_starts_with(std::string_view path, std::string_view prefix);

// The part of `path` below `prefix` (components joined by '/'; empty when equal), or nothing
// when `path` does not start with `prefix` in the sense of `path_starts_with`.
std::optional<std::string> strip_path_prefix(std::string_view path, std::string_view prefix);

// The process's working directory; fails with the system's description.
Result<std::string> current_dir();

}  // namespace marbleton::repo
