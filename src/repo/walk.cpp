#include "repo/walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "repo/paths.h"
#include "sys/files.h"
#include "text/terminal.h"

namespace marbleton::repo {

namespace {

std::string_view file_name_of(std::string_view path) {
  // Trailing separators do not end a name ("a/b.sql/" names b.sql), as with path components.
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") {
    return {};
  }
  return name;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The path with every symbolic link resolved; nothing, with `error` set to errno, when it does
// not resolve.
std::optional<std::string> real_path(const std::string& path, int& error) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    error = errno;
    return std::nullopt;
  }
  return std::string(resolved.get());
}

std::optional<std::string> real_path(const std::string& path) {
  int ignored = 0;
  return real_path(path, ignored);
}

// What a link's target may not leave: the top of the git repository holding `dir` (the nearest
// directory above it, itself included, with a ".git" entry), found from `dir` as written, so a
// `dir` that is itself a link is judged from where it is named; without a repository, the
// directory the link leads to.
std::string walk_boundary(const std::string& dir) {
  auto cwd = current_dir();
  std::string at = lexically_absolute(dir, cwd ? *cwd : std::string("/"));
  for (;;) {
    struct stat st {};
    if (::lstat(join_path(at, ".git").c_str(), &st) == 0) {
      auto real = real_path(at);
      return real ? *real : at;
    }
    if (at == "/") {
      break;
    }
    const std::size_t slash = at.rfind('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  auto real = real_path(dir);
  return real ? *real : dir;
}

// A symbolic link named like a file under review is read through, as psql reads it: it is kept
// when it leads to a regular file inside `boundary`; any other link so named is an error that
// names it, so that what psql would run cannot pass unseen.
Result<void> check_sql_link(const std::string& path, const std::string& boundary) {
  const std::string named = text::escape_invalid_utf8(path) + ": symbolic link";
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  const std::string to = " to " + text::escape_invalid_utf8(target);
  int error = 0;
  auto real = real_path(path, error);
  if (!real) {
    if (error == ELOOP) {
      return fail(named + to + " does not resolve: too many levels of symbolic links");
    }
    if (error == ENOENT || error == ENOTDIR) {
      return fail(named + to + " points to nothing");
    }
    return fail(named + to + ": " + sys::describe_errno(error));
  }
  if (!path_starts_with(*real, boundary)) {
    return fail(named + to + " points outside the repository");
  }
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(named + to + " is not a regular file");
  }
  return {};
}

}  // namespace

bool glob_matches(std::string_view path, std::string_view pattern) {
  std::string_view name = file_name_of(path);
  // Names are matched as bytes: a name that is not valid UTF-8 is a file like any other, and
  // leaving it out would let a file pass review unseen.
  if (name.empty()) {
    return false;
  }
  if (pattern == "*.sql") {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
      return false;
    }
    return name.substr(dot + 1) == "sql";
  }
  if (!pattern.empty() && pattern.front() == '*') {
    std::string_view suffix = pattern.substr(1);
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  }
  return name == pattern;
}

bool path_component_less(std::string_view a, std::string_view b) {
  // A separator ranks below every byte, which is exactly component-wise comparison.
  auto key = [](char c) {
    return c == '/' ? 0 : static_cast<unsigned char>(c) + 1;
  };
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int ka = key(a[i]);
    int kb = key(b[i]);
    if (ka != kb) {
      return ka < kb;
    }
  }
  return a.size() < b.size();
}

Result<std::vector<std::string>> collect_sql_files(const std::string& dir,
                                                   std::string_view pattern) {
  std::vector<std::string> found;
  const std::string boundary = walk_boundary(dir);
  // A directory named as a link may not take the walk out of the repository.
  if (auto real = real_path(dir); real && !path_starts_with(*real, boundary)) {
    return fail(text::escape_invalid_utf8(dir) + ": symbolic link to " +
                text::escape_invalid_utf8(*real) + " leads outside the repository");
  }
  // An explicit stack rather than recursion: a very deep tree cannot exhaust the call stack.
  std::vector<std::string> pending{dir};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> handle(::opendir(current.c_str()));
    if (!handle) {
      return fail(text::escape_invalid_utf8(current) + ": " + sys::describe_errno(errno));
    }
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(handle.get());
      if (entry == nullptr) {
        if (errno != 0) {
          return fail(text::escape_invalid_utf8(current) + ": " + sys::describe_errno(errno));
        }
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      std::string path = join_path(current, name);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
          return fail(text::escape_invalid_utf8(path) + ": " + sys::describe_errno(errno));
        }
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (name == ".git" || name == ".idea" || name == "target") {
          continue;
        }
        pending.push_back(std::move(path));
      } else if (type == DT_REG) {
        if (glob_matches(path, pattern)) {
          found.push_back(std::move(path));
        }
      } else if (type == DT_LNK && glob_matches(path, pattern)) {
        // Other links (to directories above all) stay unfollowed: the walk stays below `dir`.
        auto checked = check_sql_link(path, boundary);
        if (!checked) {
          return tl::unexpected(checked.error());
        }
        found.push_back(std::move(path));
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return path_component_less(a, b);
  });
  return found;
}

}  // namespace marbleton::repo
