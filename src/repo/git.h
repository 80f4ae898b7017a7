#pragma once

#include <map>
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

// The files below `dir` matching `pattern` that differ from the last commit in the working tree
// or the index, or are untracked and not ignored, and are in the working tree (a file that is
// there but cannot be read is kept, so that reading it fails with its name). Paths are
// absolute, sorted component by component, without duplicates. Fails with "git diff failed for
// changed-only mode: {}" and its siblings, carrying git's trimmed standard error.
Result<std::vector<std::string>> changed_files_worktree(const std::string& dir,
                                                        std::string_view pattern,
                                                        const sys::ProcessRunner& run);

// What `head` is compared with: `base` itself ("base..head"), or the last commit that `base`
// and `head` share ("base...head"), which leaves out what the base branch gained after `head`
// branched off.
enum class DiffFrom { base, merge_base };

// Where the listed files are read from: the working tree (files removed from it since are left
// out: there is nothing to read), or a revision through git (every listed file is kept).
enum class ReadFrom { worktree, revision };

// The same for pull-request review: the files changed between `base` (or its merge base with
// `head`) and `head`, all of them, since they are read at the revisions. Both are read strictly
// as revisions, never as options or paths; one that does not name a commit fails with
// "git diff failed for pr-review mode: {}" and git's reason. git's "-z" lists give every name
// byte for byte, whether or not it is valid UTF-8.
Result<std::vector<std::string>> changed_files_between(const std::string& dir,
                                                       std::string_view pattern,
                                                       const std::string& base,
                                                       const std::string& head, DiffFrom from,
                                                       const sys::ProcessRunner& run);

// The files of the working tree changed between `base` and HEAD (analyze's changed-only mode),
// as `changed_files_between` lists them but without those removed from the working tree since;
// its failures name "changed-only mode".
Result<std::vector<std::string>> changed_files_since(const std::string& dir,
                                                     std::string_view pattern,
                                                     const std::string& base,
                                                     const sys::ProcessRunner& run);

// The commit id of the best common ancestor of `base` and `head`. Fails with "git merge-base
// failed for pr-review mode: {}".
Result<std::string> merge_base(const std::string& base, const std::string& head,
                               const sys::ProcessRunner& run);

// The top directory of the repository holding the working directory, as git prints it.
// `mode` names the caller in messages ("pr-review mode").
Result<std::string> repository_top(std::string_view mode, const sys::ProcessRunner& run);

// The directory that paths in CI output (SARIF, workflow commands, the baseline, Markdown) are
// relative to: the top of the repository holding the working directory `cwd`, or `cwd` itself
// when git finds no repository there (or cannot run), so that a path is never a machine path.
std::string location_root(const std::string& cwd, const sys::ProcessRunner& run);

// The text of `path` at `revision` (lossy UTF-8, read with "git cat-file blob"), or nothing
// when git says the file does not exist there. `path` is taken relative to `top`, the repository's
// top directory; a path outside it fails with "path {} is outside repository cwd".
Result<std::optional<std::string>> git_show_file(const std::string& path,
                                                 const std::string& revision,
                                                 const std::string& top,
                                                 const sys::ProcessRunner& run);

// True when `relative` (a path below the repository's top, "" for the top) names a directory in
// the tree of `revision`; false when it names nothing there, or something else.
Result<bool> directory_at(const std::string& revision, const std::string& relative,
                          const sys::ProcessRunner& run);

// The modes of `paths` (relative to the repository's top) in the tree of `revision`, as git
// writes them ("100644", "100755", "120000" for a symbolic link, "040000", "160000"); a path
// the tree does not hold is left out. Paths are taken literally, never as patterns.
Result<std::map<std::string, std::string>> tree_modes(const std::string& revision,
                                                      const std::vector<std::string>& paths,
                                                      const sys::ProcessRunner& run);

// The symbolic links at or below `under` (relative to the top, "" for the whole tree) in the
// tree of `revision`, as paths relative to the top.
Result<std::vector<std::string>> tree_links(const std::string& revision, const std::string& under,
                                            const sys::ProcessRunner& run);

// The regular file that the symbolic link `link` (relative to the top) leads to in the tree of
// `revision`, following further links on the way (the link's text, and every component of it,
// read within that tree), as a path relative to the top. Fails naming the link when it points
// outside the repository (an absolute target or one above the top), to nothing, to something
// other than a regular file, or round in a loop.
Result<std::string> resolve_tree_link(const std::string& revision, const std::string& link,
                                      const sys::ProcessRunner& run);

// The commit id `revision` names, as git resolves it ("rev-parse --verify REV^{commit}"). The
// revision is read strictly as a revision. Fails with "git rev-parse failed for {mode}: {}".
Result<std::string> resolve_commit(const std::string& revision, std::string_view mode,
                                   const sys::ProcessRunner& run);

// True when the index tracks the file at `relative` (a path from the repository top, taken
// literally, no pattern). Fails with "git ls-files failed for {mode}: {}".
Result<bool> is_tracked(const std::string& relative, std::string_view mode,
                        const sys::ProcessRunner& run);

// The mode `revision`'s tree records for `relative` (a path from the repository top, taken
// literally): "100644", "100755", "120000" for a symbolic link, "040000" for a directory; nothing
// when the tree has no such entry. Fails with "git ls-tree failed for {mode}: {}".
Result<std::optional<std::string>> tree_entry_mode(const std::string& revision,
                                                   const std::string& relative,
                                                   std::string_view mode,
                                                   const sys::ProcessRunner& run);

}  // namespace marbleton::repo
