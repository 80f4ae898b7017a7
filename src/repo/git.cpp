#include "repo/git.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "repo/paths.h"
#include "repo/walk.h"
#include "text/terminal.h"
#include "text/text.h"
#include "text/utf8.h"

namespace marbleton::repo {

namespace {

// The failure texts of one git call: when git cannot be started, and when it exits with
// failure. Each is followed by ": " and the underlying description.
struct GitMessages {
  std::string not_started;
  std::string failed;
};

// Runs git with `args` and returns its standard output as bytes.
Result<std::string> run_git(const std::vector<std::string>& args, const GitMessages& messages,
                            const sys::ProcessRunner& run) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto output = run(argv, sys::tool_process_options());
  if (!output) {
    return fail(messages.not_started + ": " + output.error().message);
  }
  if (!output->success()) {
    return fail(messages.failed + ": " + output->failure_reason());
  }
  return std::move(output->stdout_text);
}

// Runs git for a one-line answer: the first line of its output, failing with `when_empty` when
// that line is empty or missing.
Result<std::string> run_git_first_line(const std::vector<std::string>& args,
                                       const GitMessages& messages, const std::string& when_empty,
                                       const sys::ProcessRunner& run) {
  auto output = run_git(args, messages, run);
  if (!output) {
    return tl::unexpected(output.error());
  }
  auto found = text::lines(*output);
  if (found.empty() || found.front().empty()) {
    return fail(when_empty);
  }
  return std::string(found.front());
}

// A revision that starts with "-" would reach git as an option (for example "--output=FILE",
// which writes a file) instead of a revision, so it is refused before git runs.
bool looks_like_option(std::string_view revision) {
  return !revision.empty() && revision.front() == '-';
}

// The NUL-separated paths of git's "-z" output, byte for byte: no quoting to undo, and a name
// holding a line feed or bytes that are not UTF-8 comes through whole.
// The non-empty pieces of `text` between `separator` bytes.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      out.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> z_paths(std::string_view output) {
  return pieces(output, '\0');
}

// False only when nothing is at `path` any more (removed from the working tree after git
// staged it), which leaves nothing to review. Anything else that is there is kept, readable
// or not: a directory, a dangling link or an unreadable file fails when it is read, naming
// itself, rather than dropping out of the review unseen.
bool still_there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Git's answers: diff paths are relative to the repository's top, untracked paths to the
// working directory.
struct GitListing {
  std::vector<std::string> diff_outputs;
  std::string untracked_output;
};

// Turns git's "-z" path lists into the sorted, duplicate-free list of matching files below
// `dir`; with ReadFrom::worktree, only those still in the working tree.
Result<std::vector<std::string>> select_files(const GitListing& listing, const std::string& dir,
                                              std::string_view pattern, std::string_view mode,
                                              ReadFrom read_from, const sys::ProcessRunner& run) {
  auto cwd = current_dir();
  if (!cwd) {
    return tl::unexpected(cwd.error());
  }
  const std::string root = join_path(*cwd, dir);

  std::vector<std::string> kept;
  auto consider = [&](const std::string& base, std::string_view name) {
    std::string candidate = join_path(base, name);
    if (path_starts_with(candidate, root) && glob_matches(candidate, pattern) &&
        (read_from == ReadFrom::revision || still_there(candidate))) {
      kept.push_back(std::move(candidate));
    }
  };

  bool any_diff_path = std::any_of(listing.diff_outputs.begin(), listing.diff_outputs.end(),
                                   [](const std::string& out) { return !out.empty(); });
  if (any_diff_path) {
    // Asked only now, so that the errors of the listing calls come first.
    auto top = repository_top(mode, run);
    if (!top) {
      return tl::unexpected(top.error());
    }
    for (const std::string& output : listing.diff_outputs) {
      for (std::string_view name : z_paths(output)) {
        consider(*top, name);
      }
    }
  }
  for (std::string_view name : z_paths(listing.untracked_output)) {
    consider(*cwd, name);
  }

  std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    return path_component_less(a, b);
  });
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

}  // namespace

Result<std::vector<std::string>> changed_files_worktree(const std::string& dir,
                                                        std::string_view pattern,
                                                        const sys::ProcessRunner& run) {
  auto unstaged = run_git(
      {"diff", "--name-only", "-z", "--diff-filter=ACMRTUXB"},
      {"failed to run git diff for changed-only mode", "git diff failed for changed-only mode"},
      run);
  if (!unstaged) {
    return tl::unexpected(unstaged.error());
  }
  auto staged = run_git({"diff", "--cached", "--name-only", "-z", "--diff-filter=ACMRTUXB"},
                        {"failed to run git diff --cached for changed-only mode",
                         "git diff --cached failed for changed-only mode"},
                        run);
  if (!staged) {
    return tl::unexpected(staged.error());
  }
  auto untracked = run_git({"ls-files", "-z", "--others", "--exclude-standard"},
                           {"failed to run git ls-files for changed-only mode",
                            "git ls-files failed for changed-only mode"},
                           run);
  if (!untracked) {
    return tl::unexpected(untracked.error());
  }
  GitListing listing{{std::move(*unstaged), std::move(*staged)}, std::move(*untracked)};
  return select_files(listing, dir, pattern, "changed-only mode", ReadFrom::worktree, run);
}

namespace {

Result<std::vector<std::string>> files_between(const std::string& dir, std::string_view pattern,
                                               const std::string& base, const std::string& head,
                                               DiffFrom from, std::string_view mode,
                                               ReadFrom read_from, const sys::ProcessRunner& run) {
  const std::string for_mode = " for " + std::string(mode);
  for (const std::string* revision : {&base, &head}) {
    if (looks_like_option(*revision)) {
      return fail("git diff failed" + for_mode + ": refusing revision " +
                  text::utf8_lossy(*revision) + " because it starts with '-'");
    }
  }
  // "--end-of-options" and "--" keep the range a revision: without them a range git cannot
  // resolve that holds a glob character ("mian*..HEAD") is taken as a pathspec, matches
  // nothing, and the review passes with no files.
  const std::string range = base + (from == DiffFrom::merge_base ? "..." : "..") + head;
  auto diff = run_git(
      {"diff", "--name-only", "-z", "--diff-filter=ACMRTUXB", "--end-of-options", range, "--"},
      {"failed to run git diff" + for_mode, "git diff failed" + for_mode}, run);
  if (!diff) {
    return tl::unexpected(diff.error());
  }
  GitListing listing{{std::move(*diff)}, {}};
  return select_files(listing, dir, pattern, mode, read_from, run);
}

}  // namespace

Result<std::vector<std::string>> changed_files_between(const std::string& dir,
                                                       std::string_view pattern,
                                                       const std::string& base,
                                                       const std::string& head, DiffFrom from,
                                                       const sys::ProcessRunner& run) {
  return files_between(dir, pattern, base, head, from, "pr-review mode", ReadFrom::revision, run);
}

Result<std::vector<std::string>> changed_files_since(const std::string& dir,
                                                     std::string_view pattern,
                                                     const std::string& base,
                                                     const sys::ProcessRunner& run) {
  return files_between(dir, pattern, base, "HEAD", DiffFrom::base, "changed-only mode",
                       ReadFrom::worktree, run);
}

Result<std::string> merge_base(const std::string& base, const std::string& head,
                               const sys::ProcessRunner& run) {
  return run_git_first_line({"merge-base", "--end-of-options", base, head},
                            {"failed to run git merge-base for pr-review mode",
                             "git merge-base failed for pr-review mode"},
                            "git merge-base failed for pr-review mode: no common ancestor of " +
                                text::utf8_lossy(base) + " and " + text::utf8_lossy(head),
                            run);
}

Result<std::string> repository_top(std::string_view mode, const sys::ProcessRunner& run) {
  std::string suffix = " for " + std::string(mode);
  return run_git_first_line(
      {"rev-parse", "--show-toplevel"},
      {"failed to run git rev-parse" + suffix, "git rev-parse failed" + suffix},
      "git rev-parse failed" + suffix + ": no working tree", run);
}

std::string location_root(const std::string& cwd, const sys::ProcessRunner& run) {
  auto top = repository_top("CI output", run);
  return top ? *top : cwd;
}

Result<std::string> resolve_commit(const std::string& revision, std::string_view mode,
                                   const sys::ProcessRunner& run) {
  const std::string suffix = " for " + std::string(mode);
  if (looks_like_option(revision)) {
    return fail("git rev-parse failed" + suffix + ": refusing revision " +
                text::utf8_lossy(revision) + " because it starts with '-'");
  }
  return run_git_first_line(
      {"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"},
      {"failed to run git rev-parse" + suffix, "git rev-parse failed" + suffix},
      "git rev-parse failed" + suffix + ": " + text::utf8_lossy(revision) + " names no commit",
      run);
}

Result<bool> is_tracked(const std::string& relative, std::string_view mode,
                        const sys::ProcessRunner& run) {
  const std::string suffix = " for " + std::string(mode);
  // "top" makes the path relative to the repository top whatever the working directory,
  // "literal" keeps a "*" or "?" in a name from matching other files.
  auto listed =
      run_git({"ls-files", "-z", "--cached", "--", ":(top,literal)" + relative},
              {"failed to run git ls-files" + suffix, "git ls-files failed" + suffix}, run);
  if (!listed) {
    return tl::unexpected(listed.error());
  }
  return !listed->empty();
}

Result<std::optional<std::string>> tree_entry_mode(const std::string& revision,
                                                   const std::string& relative,
                                                   std::string_view mode,
                                                   const sys::ProcessRunner& run) {
  const std::string suffix = " for " + std::string(mode);
  if (looks_like_option(revision)) {
    return fail("git ls-tree failed" + suffix + ": refusing a revision that starts with '-'");
  }
  auto listed = run_git({"ls-tree", "-z", "--full-tree", "--end-of-options", revision, "--",
                         ":(top,literal)" + relative},
                        {"failed to run git ls-tree" + suffix, "git ls-tree failed" + suffix}, run);
  if (!listed) {
    return tl::unexpected(listed.error());
  }
  // "<mode> <type> <object>\t<path>\0", one entry at most for a literal path.
  const std::size_t space = listed->find(' ');
  if (listed->empty() || space == std::string::npos) {
    return std::optional<std::string>{};
  }
  return std::optional<std::string>(listed->substr(0, space));
}

Result<std::optional<std::string>> git_show_file(const std::string& path,
                                                 const std::string& revision,
                                                 const std::string& top,
                                                 const sys::ProcessRunner& run) {
  auto cwd = current_dir();
  if (!cwd) {
    return tl::unexpected(cwd.error());
  }
  auto relative = strip_path_prefix(join_path(*cwd, path), top);
  if (!relative) {
    return fail("path " + text::escape_invalid_utf8(path) + " is outside repository cwd");
  }
  const std::string shown = revision + ":" + text::escape_invalid_utf8(*relative);
  if (looks_like_option(revision)) {
    return fail("git show failed for " + shown + ": refusing a revision that starts with '-'");
  }
  // cat-file reads exactly one object: "git show REV:PATH" takes an argument it cannot resolve
  // as a pathspec when it holds a glob character, and prints a commit instead of failing.
  auto output = run({"git", "cat-file", "blob", "--end-of-options", revision + ":" + *relative},
                    sys::tool_process_options());
  if (!output) {
    return fail("failed to run git show for " + shown + ": " + output.error().message);
  }
  if (!output->success()) {
    // Only git's own answer tells of a missing file, not a git ended early.
    if (output->exit_code && !output->stopped) {
      std::string lowered = text::lower_ascii(text::utf8_lossy(output->stderr_text));
      constexpr std::array<std::string_view, 4> kAbsent = {
          "does not exist", "exists on disk, but not in", "pathspec", "fatal: invalid object name"};
      for (std::string_view phrase : kAbsent) {
        if (text::contains(lowered, phrase)) {
          return std::optional<std::string>{};
        }
      }
    }
    return fail("git show failed for " + shown + ": " + output->failure_reason());
  }
  return std::optional<std::string>(text::utf8_lossy(output->stdout_text));
}

namespace {

// Tree paths at most this many per ls-tree call, so that the argument list stays far below the
// system's limit however many files a pull request changes.
constexpr std::size_t kPathsPerCall = 500;

// ls-tree's "-z" records: "MODE TYPE OBJECT\tPATH\0"; the mode of each path.
void read_tree_records(std::string_view output, std::map<std::string, std::string>& modes) {
  for (std::string_view record : z_paths(output)) {
    const std::size_t tab = record.find('\t');
    const std::size_t space = record.find(' ');
    if (tab == std::string_view::npos || space == std::string_view::npos || space > tab) {
      continue;
    }
    modes[std::string(record.substr(tab + 1))] = std::string(record.substr(0, space));
  }
}

// The text of a blob: a symbolic link's target, byte for byte.
Result<std::string> read_blob(const std::string& revision, const std::string& relative,
                              const sys::ProcessRunner& run) {
  return run_git(
      {"cat-file", "blob", "--end-of-options", revision + ":" + relative},
      {"failed to run git cat-file for pr-review mode", "git cat-file failed for pr-review mode"},
      run);
}

std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  for (const std::string_view part : pieces(path, '/')) {
    parts.emplace_back(part);
  }
  return parts;
}

// A link can point through other links; the kernel gives up after 40, and so does the review.
constexpr int kMaxLinkHops = 40;

// Runs "git --literal-pathspecs ls-tree -z --full-tree [options] --end-of-options REVISION
// [-- paths]" and adds the mode of every path it lists to `modes`. Literal pathspecs: a name
// holding "*" or "[" names that file only.
Result<void> list_tree_modes(const std::string& revision, const std::vector<std::string>& options,
                             const std::vector<std::string>& paths,
                             std::map<std::string, std::string>& modes,
                             const sys::ProcessRunner& run) {
  std::vector<std::string> args{"--literal-pathspecs", "ls-tree", "-z", "--full-tree"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--end-of-options", revision});
  if (!paths.empty()) {
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto output = run_git(
      args,
      {"failed to run git ls-tree for pr-review mode", "git ls-tree failed for pr-review mode"},
      run);
  if (!output) {
    return tl::unexpected(output.error());
  }
  read_tree_records(*output, modes);
  return {};
}

}  // namespace

Result<std::map<std::string, std::string>> tree_modes(const std::string& revision,
                                                      const std::vector<std::string>& paths,
                                                      const sys::ProcessRunner& run) {
  std::map<std::string, std::string> modes;
  if (looks_like_option(revision)) {
    return fail("git ls-tree failed for pr-review mode: refusing revision " +
                text::utf8_lossy(revision) + " because it starts with '-'");
  }
  for (std::size_t start = 0; start < paths.size(); start += kPathsPerCall) {
    const std::size_t end = std::min(paths.size(), start + kPathsPerCall);
    const std::vector<std::string> some(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                        paths.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto listed = list_tree_modes(revision, {}, some, modes, run); !listed) {
      return tl::unexpected(listed.error());
    }
  }
  return modes;
}

Result<std::vector<std::string>> tree_links(const std::string& revision, const std::string& under,
                                            const sys::ProcessRunner& run) {
  if (looks_like_option(revision)) {
    return fail("git ls-tree failed for pr-review mode: refusing revision " +
                text::utf8_lossy(revision) + " because it starts with '-'");
  }
  std::map<std::string, std::string> modes;
  std::vector<std::string> paths;
  if (!under.empty()) {
    paths.push_back(under);
  }
  if (auto listed = list_tree_modes(revision, {"-r"}, paths, modes, run); !listed) {
    return tl::unexpected(listed.error());
  }
  std::vector<std::string> links;
  for (auto& [path, mode] : modes) {
    if (mode == "120000") {
      links.push_back(path);
    }
  }
  return links;
}

Result<std::string> resolve_tree_link(const std::string& revision, const std::string& link,
                                      const sys::ProcessRunner& run) {
  const std::string named = "symbolic link " + text::escape_invalid_utf8(link);
  const auto shown = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
      out += (out.empty() ? "" : "/") + part;
    }
    return text::escape_invalid_utf8(out);
  };
  // As the kernel resolves a path: component by component from the top, a link's text put in
  // place of the link and read from the link's directory, ".." going back one directory.
  std::vector<std::string> pending = path_parts(link);
  std::reverse(pending.begin(), pending.end());  // next component at the back
  std::vector<std::string> resolved;
  std::string last_target;  // the text of the last link followed
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      if (resolved.empty()) {
        return fail(named + " points outside the repository, to " +
                    text::escape_invalid_utf8(last_target));
      }
      resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
    const std::string candidate = shown(resolved);
    std::string path;
    for (const std::string& piece : resolved) {
      path += (path.empty() ? "" : "/") + piece;
    }
    auto modes = tree_modes(revision, {path}, run);
    if (!modes) {
      return tl::unexpected(modes.error());
    }
    auto found = modes->find(path);
    if (found == modes->end()) {
      return fail(named + " points to " + candidate + ", which does not exist at " +
                  text::utf8_lossy(revision));
    }
    const std::string& mode = found->second;
    if (mode == "120000") {
      if (++hops > kMaxLinkHops) {
        return fail(named + " does not resolve: too many levels of symbolic links");
      }
      auto target = read_blob(revision, path, run);
      if (!target) {
        return tl::unexpected(target.error());
      }
      if (target->empty() || target->front() == '/') {
        return fail(named + " points outside the repository, to " +
                    text::escape_invalid_utf8(*target));
      }
      resolved.pop_back();
      last_target = *target;
      std::vector<std::string> parts = path_parts(*target);
      pending.insert(pending.end(), parts.rbegin(), parts.rend());
      continue;
    }
    if (pending.empty()) {
      if (mode != "100644" && mode != "100755") {
        return fail(named + " points to " + candidate + ", which is not a regular file");
      }
      return path;
    }
    if (mode != "040000") {
      return fail(named + " points to " + candidate + ", which is not a directory");
    }
  }
  return fail(named + " points to the repository's top, which is not a regular file");
}

Result<bool> directory_at(const std::string& revision, const std::string& relative,
                          const sys::ProcessRunner& run) {
  if (looks_like_option(revision)) {
    return fail("git cat-file failed for pr-review mode: refusing revision " +
                text::utf8_lossy(revision) + " because it starts with '-'");
  }
  auto output = run({"git", "cat-file", "-t", "--end-of-options", revision + ":" + relative},
                    sys::tool_process_options());
  if (!output) {
    return fail("failed to run git cat-file for pr-review mode: " + output.error().message);
  }
  // git fails for a path its tree does not hold; the revision itself was read before.
  return output->success() && text::trim(output->stdout_text) == "tree";
}

}  // namespace marbleton::repo
