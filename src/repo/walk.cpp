#include "repo/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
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
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return path_component_less(a, b);
  });
  return found;
}

}  // namespace marbleton::repo
