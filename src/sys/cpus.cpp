#include "sys/cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace marbleton::sys {

namespace {

std::optional<std::size_t> parse_count(std::string_view text) {
  std::size_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

// The CPUs one cpu.max text allows, or nothing for no limit or a text that does not read.
std::optional<std::size_t> cpu_max_limit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const auto space = text.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const auto quota = parse_count(text.substr(0, space));
  const auto period = parse_count(text.substr(space + 1));
  if (!quota || !period || *period == 0) {
    return std::nullopt;
  }
  return std::max<std::size_t>(1, *quota / *period + (*quota % *period != 0 ? 1 : 0));
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  return text;
}

std::size_t affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup) {
  while (!proc_self_cgroup.empty()) {
    const auto newline = proc_self_cgroup.find('\n');
    const std::string_view line = proc_self_cgroup.substr(0, newline);
    proc_self_cgroup.remove_prefix(newline == std::string_view::npos ? proc_self_cgroup.size()
                                                                     : newline + 1);
    if (line.starts_with("0::/")) {
      return std::string(line.substr(3));
    }
  }
  return std::nullopt;
}

std::vector<std::string> cgroup_lineage(std::string_view cgroup_path) {
  std::vector<std::string> lineage;
  std::string path(cgroup_path);
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  // Outside its cgroup namespace's view the path climbs with ".." and names nothing here.
  if (!path.starts_with('/') || path.find("/..") != std::string::npos) {
    return lineage;
  }
  while (true) {
    lineage.push_back(path);
    if (path == "/") {
      break;
    }
    const auto slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
  return lineage;
}

std::size_t usable_cpus(std::size_t affinity_cpus, const std::vector<std::string>& cpu_max_texts) {
  std::size_t cpus = std::max<std::size_t>(1, affinity_cpus);
  for (const auto& text : cpu_max_texts) {
    if (const auto limit = cpu_max_limit(text)) {
      cpus = std::min(cpus, *limit);
    }
  }
  return cpus;
}

std::size_t read_usable_cpus() {
  std::vector<std::string> cpu_max_texts;
  if (const auto self = read_small_file("/proc/self/cgroup")) {
    if (const auto path = cgroup_v2_path(*self)) {
      for (const auto& dir : cgroup_lineage(*path)) {
        const std::string file = "/sys/fs/cgroup" + (dir == "/" ? std::string() : dir) + "/cpu.max";
        if (auto text = read_small_file(file)) {
          cpu_max_texts.push_back(std::move(*text));
        }
      }
    }
  }
  return usable_cpus(affinity_cpus(), cpu_max_texts);
}

std::size_t usable_cpus() {
  static const std::size_t cpus = read_usable_cpus();
  return cpus;
}

}  // namespace marbleton::sys
