#include "repo/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sys/files.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace marbleton::repo {

namespace {

// The components of `path`, a leading "/" kept as a component of its own so that absolute
// and relative paths never compare equal.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') {
    parts.push_back("/");
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// How many components of `path` `prefix` covers, or nothing when it is not a prefix.
std::optional<std::size_t> matched_prefix(const std::vector<std::string_view>& path,
                                          const std::vector<std::string_view>& prefix) {
  if (prefix.size() > path.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) {
      return std::nullopt;
    }
  }
  return prefix.size();
}

}  // namespace

std::string join_path(std::string_view base, std::string_view relative) {
  if (base.empty() || (!relative.empty() && relative.front() == '/')) {
    return std::string(relative);
  }
  std::string out(base);
  if (out.back() != '/') {
    out.push_back('/');
  }
  out.append(relative);
  return out;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  return matched_prefix(components(path), components(prefix)).has_value();
}

std::optional<std::string> strip_path_prefix(std::string_view path, std::string_view prefix) {
  std::vector<std::string_view> parts = components(path);
  auto matched = matched_prefix(parts, components(prefix));
  if (!matched) {
    return std::nullopt;
  }
  std::string rest;
  for (std::size_t i = *matched; i < parts.size(); ++i) {
    if (!rest.empty()) {
      rest.push_back('/');
    }
    rest.append(parts[i]);
  }
  return rest;
}

namespace {

// Lexical normal form of an absolute path: a stack of components.
std::vector<std::string_view> normal_components(std::string_view absolute) {
  std::vector<std::string_view> parts;
  for (std::string_view part : components(absolute)) {
    if (part == "/") {
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::string lexically_absolute(std::string_view path, std::string_view cwd) {
  const std::string absolute = join_path(cwd, path);
  std::string out;
  for (std::string_view part : normal_components(absolute)) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

std::string relative_location(std::string_view path, std::string_view cwd, std::string_view root) {
  const auto normal = normal_components;
  const std::string absolute = join_path(cwd, path);
  const std::vector<std::string_view> target = normal(absolute);
  const std::vector<std::string_view> base = normal(root);
  std::size_t shared = 0;
  while (shared < target.size() && shared < base.size() && target[shared] == base[shared]) {
    ++shared;
  }
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) {
      out.push_back('/');
    }
    out.append(part);
  };
  for (std::size_t i = shared; i < base.size(); ++i) {
    add("..");
  }
  for (std::size_t i = shared; i < target.size(); ++i) {
    add(target[i]);
  }
  return out.empty() ? "." : out;
}

std::string shown_path(std::string_view path) {
  return text::escape_invalid_utf8(path);
}

std::optional<std::string> escaped_path_for_json(std::string_view path) {
  if (text::is_valid_utf8(path)) {
    return std::nullopt;
  }
  return text::escape_invalid_utf8(path);
}

Result<std::string> current_dir() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return std::string(buffer.data());
    }
    if (errno != ERANGE) {
      return fail(sys::describe_errno(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace marbleton::repo
