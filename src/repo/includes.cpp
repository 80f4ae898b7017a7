#include "repo/includes.h"

#include <system_error>
#include <utility>

#include "repo/git.h"
#include "repo/paths.h"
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

}  // namespace marbleton::repo
