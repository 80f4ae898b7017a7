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

// `path` (absolute, or relative to the absolute directory `cwd`) relative to the absolute
// directory `root`: "." components dropped and ".." taken lexically, with ".." components
// where the path lies outside `root`, so never absolute. "." for `root` itself.
std::string relative_location(std::string_view path, std::string_view cwd, std::string_view root);

// `path` (absolute, or relative to the absolute directory `cwd`) as an absolute path with "."
// components dropped and ".." taken lexically (never above "/"): "/repo/sql/.." is "/repo".
std::string lexically_absolute(std::string_view path, std::string_view cwd);

// A file name as text shows it: unchanged when it is valid UTF-8, else with every byte that is
// not part of a character written "\xNN" (control characters are the terminal's business).
std::string shown_path(std::string_view path);

// For JSON, which holds only UTF-8 and gets the lossy form of a name under "path": the escaped
// form, under "path_escaped" next to it, only for a name that is not valid UTF-8. Two names
// that differ only in invalid bytes look alike in the lossy form, never in this one.
std::optional<std::string> escaped_path_for_json(std::string_view path);

// The process's working directory; fails with the system's description.
Result<std::string> current_dir();

}  // namespace marbleton::repo
