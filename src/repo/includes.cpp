#include "repo/includes.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "analyzer/psql_layer.h"
#include "repo/git.h"
#include "repo/paths.h"
#include "repo/walk.h"
#include "sql/psql_script.h"
#include "sys/files.h"
#include "text/text.h"

namespace marbleton::repo {
namespace {

// The place of the file `name` names when `from` includes it, relative to the repository's top
// and lexically normal; nothing when it leaves the repository. `top` is the top's absolute path,
// for names written absolute.
std::optional<std::filesystem::path> place_of(std::string_view from, std::string_view name,
                                              bool relative, const std::filesystem::path& top) {
  std::filesystem::path target(name);
  if (target.is_absolute()) {
    target = target.lexically_relative(top);
  } else if (relative) {
    target = std::filesystem::path(from).parent_path() / target;
  }
  target = target.lexically_normal();
  if (target.empty() || target.is_absolute() || *target.begin() == "..") {
    return std::nullopt;
  }
  return target;
}

Error outside(std::string_view name) {
  return Error{
      ErrorKind::general, "included file " + shown_path(name) + " lies outside the repository", {}};
}

}  // namespace

Result<void> refuse_nul_byte(std::string_view shown, std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) {
    return {};
  }
  const text::LineColumn place = text::line_column_at(text, at);
  return fail(std::string(shown) + " holds a NUL byte at line " + std::to_string(place.line) +
              ", column " + std::to_string(place.column) +
              "; psql drops the rest of that line, so the file cannot be reviewed as psql runs it");
}

std::string include_name(std::string_view path, std::string_view cwd, std::string_view root) {
  return relative_location(path, cwd, root);
}

DiskIncludes::DiskIncludes(std::filesystem::path root) {
  std::error_code error;
  root_ = std::filesystem::weakly_canonical(root, error);
  if (error) {
    root_ = std::move(root);
  }
}

Result<analyzer::IncludedFile> DiskIncludes::read(std::string_view from, std::string_view name,
                                                  bool relative) const {
  const auto place = place_of(from, name, relative, root_);
  if (!place) {
    return tl::unexpected(outside(name));
  }
  // psql opens the file the name leads to: a symbolic link is followed, and must not lead out.
  std::error_code error;
  const std::filesystem::path real = std::filesystem::weakly_canonical(root_ / *place, error);
  const std::filesystem::path below = real.lexically_relative(root_);
  if (error || below.empty() || *below.begin() == "..") {
    return tl::unexpected(outside(name));
  }
  auto text = sys::read_text_file(real);
  if (!text) {
    return fail("cannot read included file " + shown_path(place->generic_string()) + ": " +
                text.error().message);
  }
  return analyzer::IncludedFile{place->generic_string(), std::move(*text)};
}

RevisionIncludes::RevisionIncludes(std::string revision, std::string top,
                                   const sys::ProcessRunner& run)
    : revision_(std::move(revision)), top_(std::move(top)), run_(run) {}

Result<analyzer::IncludedFile> RevisionIncludes::read(std::string_view from, std::string_view name,
                                                      bool relative) const {
  const auto place = place_of(from, name, relative, top_);
  if (!place) {
    return tl::unexpected(outside(name));
  }
  const std::string path = place->generic_string();
  auto text = git_show_file(join_path(top_, path), revision_, top_, run_);
  if (!text) {
    return tl::unexpected(text.error());
  }
  if (!*text) {
    return fail("included file " + shown_path(path) + " does not exist at " + revision_);
  }
  return analyzer::IncludedFile{path, std::move(**text)};
}

Result<std::vector<std::string>> files_including(const std::vector<std::string>& changed,
                                                 const std::vector<std::string>& reviewed,
                                                 const std::string& dir, std::string_view pattern,
                                                 const std::string& head, const std::string& top,
                                                 const sys::ProcessRunner& run) {
  if (changed.empty()) {
    return std::vector<std::string>{};
  }
  // Every include meta-command starts with "\\i"; the files holding none are left out at once.
  auto grep = run({"git", "-C", top, "grep", "-l", "-z", "-F", "-e", "\\i", head, "--"},
                  sys::tool_process_options());
  if (!grep) {
    return fail("failed to run git grep for pr-review mode: " + grep.error().message);
  }
  // git grep says 1 when nothing matches.
  if (!grep->success() && !(grep->exit_code == 1 && grep->stderr_text.empty())) {
    return fail("git grep failed for pr-review mode: " + grep->failure_reason());
  }
  const std::string prefix = head + ":";
  // The includes of each candidate, as paths; then the candidates that reach a changed file.
  std::map<std::string, std::vector<std::string>> includes;
  const std::set<std::string> already(reviewed.begin(), reviewed.end());
  std::string_view listing = grep->stdout_text;
  while (!listing.empty()) {
    const std::size_t end = std::min(listing.find('\0'), listing.size());
    std::string_view entry = listing.substr(0, end);
    listing.remove_prefix(std::min(end + 1, listing.size()));
    if (!entry.starts_with(prefix)) {
      continue;
    }
    const std::string path(entry.substr(prefix.size()));
    if (already.count(path) != 0 || !glob_matches(path, pattern) ||
        !path_starts_with(join_path(top, path), dir)) {
      continue;
    }
    auto text = git_show_file(join_path(top, path), head, top, run);
    if (!text) {
      return tl::unexpected(text.error());
    }
    if (!*text) {
      continue;
    }
    std::vector<std::string>& named = includes[path];
    for (const sql::MetaCommand& command : sql::read_psql_script(**text).commands) {
      if (!analyzer::is_include(command)) {
        continue;
      }
      const std::optional<std::string> name = analyzer::included_name(command);
      const bool relative = command.name == "ir" || command.name == "include_relative";
      if (const auto place = name ? place_of(path, *name, relative, top) : std::nullopt) {
        named.push_back(place->generic_string());
      }
    }
  }
  std::set<std::string> reached(changed.begin(), changed.end());
  std::vector<std::string> found;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [path, named] : includes) {
      if (reached.count(path) == 0 &&
          std::any_of(named.begin(), named.end(),
                      [&](const std::string& name) { return reached.count(name) != 0; })) {
        reached.insert(path);
        found.push_back(path);
        grew = true;
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace marbleton::repo
