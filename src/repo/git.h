#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "sys/process.h"

// What git says changed, turned into the same kind of file list the directory walk gives.
// git runs through `run` (argument list, no shell, empty standard input, outputs captured) in
// the process's working directory, one call at a time.
namespace marbleton::repo {

// The existing files below `dir` matching `pattern` that differ from the last commit in the
// working tree or the index, or are untracked and not ignored. Paths are absolute, sorted
// component by component, without duplicates. Fails with "git diff failed for changed-only
// mode: {}" and its siblings, carrying git's trimmed standard error.
Result<std::vector<std::string>> changed_files_worktree(const std::string& dir,
                                                        std::string_view pattern,
                                                        const sys::ProcessRunner& run);

// What `head` is compared with: `base` itself ("base..head"), or the last commit that `base`
// and `head` share ("base...head"), which leaves out what the base branch gained after `head`
// branched off.
enum class DiffFrom { base, merge_base };

// The same for the files changed between `base` (or its merge base with `head`) and `head`.
// Both are read strictly as revisions, never as options or paths; one that does not name a
// commit fails with "git diff failed for pr-review mode: {}" and git's reason.
Result<std::vector<std::string>> changed_files_between(const std::string& dir,
                                                       std::string_view pattern,
                                                       const std::string& base,
                                                       const std::string& head, DiffFrom from,
                                                       const sys::ProcessRunner& run);

// The commit id of the best common ancestor of `base` and `head`. Fails with "git merge-base
// failed for pr-review mode: {}".
Result<std::string> merge_base(const std::string& base, const std::string& head,
                               const sys::ProcessRunner& run);

// The top directory of the repository holding the working directory, as git prints it.
// `mode` names the caller in messages ("pr-review mode").
Result<std::string> repository_top(std::string_view mode, const sys::ProcessRunner& run);

// The text of `path` at `revision` (lossy UTF-8, read with "git cat-file blob"), or nothing
// when git says the file does not exist there. `path` is taken relative to `top`, the repository's
// top directory; a path outside it fails with "path {} is outside repository cwd".
Result<std::optional<std::string>> git_show_file(const std::string& path,
                                                 const std::string& revision,
                                                 const std::string& top,
                                                 const sys::ProcessRunner& run);

// A path line of git's output without git's quoting: a line in double quotes loses them and
// its C-style escapes (\\ \" \a \b \t \n \v \f \r and three-digit octal bytes) are decoded.
// Any other line, or a quoted one that is malformed, is returned as it is.
std::string unquote_git_path(std::string_view line);

}  // namespace marbleton::repo
