// The search for marbleton.toml over a generated directory tree: a chain of directories from the
// root down to the working directory, each with or without a repository marker (of any owner)
// and a configuration file, owners and permission bits of any kind, a home directory on the chain,
// off it or unknown. What the search returns must be what its promises say, checked level by
// level against the tree.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"

namespace {

using marbleton::config::FoundConfig;
using marbleton::config::Placement;

struct Level {
  std::filesystem::path directory;
  bool git = false;
  std::uint32_t git_owner = 0;
  bool marker_unreadable = false;
  bool config = false;
  bool unreadable = false;  // the probe fails for its file
  std::uint32_t file_owner = 0;
  std::uint32_t file_mode = 0;
  std::uint32_t directory_owner = 0;
  std::uint32_t directory_mode = 0;
};

std::uint32_t owner(FuzzedDataProvider& data, std::uint32_t user) {
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return user;
    case 1:
      return 0;
    default:
      return data.ConsumeIntegral<std::uint32_t>();
  }
}

std::string component(FuzzedDataProvider& data, std::size_t index) {
  std::string name = data.ConsumeRandomLengthString(6);
  std::string kept;
  for (char c : name) {
    if (c != '/' && c != '\0') {
      kept.push_back(c);
    }
  }
  if (kept.empty() || kept == "." || kept == "..") {
    kept = "d" + std::to_string(index);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider data(bytes, size);
  const std::uint32_t user = data.ConsumeBool() ? 0 : 1000;
  const std::size_t depth = data.ConsumeIntegralInRange<std::size_t>(0, 12);
  // levels[0] is the root, levels[depth] the working directory.
  std::vector<Level> levels(depth + 1);
  levels[0].directory = "/";
  for (std::size_t i = 0; i <= depth; ++i) {
    Level& level = levels[i];
    if (i > 0) {
      level.directory = levels[i - 1].directory / component(data, i);
    }
    level.git = data.ConsumeIntegralInRange<int>(0, 7) == 0;
    level.git_owner = owner(data, user);
    level.marker_unreadable = data.ConsumeIntegralInRange<int>(0, 15) == 0;
    level.config = data.ConsumeBool();
    level.unreadable = data.ConsumeIntegralInRange<int>(0, 15) == 0;
    level.file_owner = owner(data, user);
    level.file_mode = data.ConsumeIntegral<std::uint16_t>() & 07777;
    level.directory_owner = owner(data, user);
    level.directory_mode = data.ConsumeIntegral<std::uint16_t>() & 07777;
  }
  std::optional<std::size_t> home_level;
  config::DiscoveryPlace place{levels[depth].directory, std::nullopt, user};
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      break;
    case 1:
      place.home = "/elsewhere/home";
      break;
    default:
      home_level = data.ConsumeIntegralInRange<std::size_t>(0, depth);
      place.home = levels[*home_level].directory;
      break;
  }

  auto level_of = [&](const std::filesystem::path& directory) -> const Level* {
    for (const Level& level : levels) {
      if (level.directory == directory) {
        return &level;
      }
    }
    return nullptr;
  };
  std::vector<std::size_t> probed;  // the levels whose file the placement probe was asked about
  auto exists = [&](const std::filesystem::path& path) {
    const Level* level = level_of(path.parent_path());
    fuzz::require(level != nullptr, "only the chain's directories are looked into");
    const std::string name = path.filename().string();
    fuzz::require(name == ".git" || name == config::kConfigFileName,
                  "only the two names are looked for");
    return name == ".git" ? level->git : level->config;
  };
  auto placement = [&](const FoundConfig& found) -> Result<Placement> {
    const Level* level = level_of(found.directory);
    fuzz::require(level != nullptr && level->config, "only a found file is probed");
    probed.push_back(static_cast<std::size_t>(level - levels.data()));
    fuzz::require(found.levels_up == depth - probed.back(), "levels_up counts the climb");
    if (level->unreadable) {
      return fail("unreadable " + level->directory.string());
    }
    return Placement{level->directory, level->file_owner, level->file_mode, level->directory_owner,
                     level->directory_mode};
  };
  auto marker = [&](const std::filesystem::path& path) -> std::optional<Placement> {
    const Level* level = level_of(path.parent_path());
    fuzz::require(level != nullptr && level->git, "only a found marker is probed");
    if (level->marker_unreadable) {
      return std::nullopt;
    }
    return Placement{level->directory, level->git_owner, 0755, level->directory_owner,
                     level->directory_mode};
  };
  const auto discovery = config::discover_config(place, exists, placement, marker);

  // A marker counts unless another user's lies where others can write, or it cannot be read.
  auto counts = [&](const Level& level) {
    const bool foreign = level.git_owner != user && level.git_owner != 0;
    return level.git && !level.marker_unreadable &&
           (!foreign || (level.directory_mode & 0022) == 0);
  };
  std::optional<std::size_t> repository_top;
  for (std::size_t i = depth + 1; i-- > 0;) {
    if (counts(levels[i])) {
      repository_top = i;
      break;
    }
  }
  if (repository_top) {
    fuzz::require(discovery.has_value(), "inside a repository nothing fails");
    fuzz::require(probed.empty() && discovery->notices.empty(),
                  "inside a repository every file is read as found");
    std::optional<std::size_t> nearest;
    for (std::size_t i = depth + 1; i-- > *repository_top;) {
      if (levels[i].config) {
        nearest = i;
        break;
      }
    }
    fuzz::require(discovery->found.has_value() == nearest.has_value(),
                  "inside a repository the nearest file up to the top is found");
    if (nearest) {
      fuzz::require(discovery->found->directory == levels[*nearest].directory &&
                        discovery->found->levels_up == depth - *nearest,
                    "the nearest file, and how far up it is");
    }
    return 0;
  }

  // Outside a repository, level by level from the working directory up to the home or root.
  const std::size_t last = home_level.value_or(0);
  std::size_t notices = 0;
  for (std::size_t i = depth + 1; i-- > last;) {
    const Level& level = levels[i];
    if (!level.config) {
      continue;
    }
    fuzz::require(!probed.empty() && probed.front() == i, "every found file is probed in turn");
    probed.erase(probed.begin());
    if (level.unreadable) {
      fuzz::require(!discovery.has_value() &&
                        discovery.error().message == "unreadable " + level.directory.string(),
                    "a probe's error ends the search with that error");
      return 0;
    }
    auto foreign = [&](std::uint32_t id) {
      return id != user && id != 0;
    };
    const bool safe = !foreign(level.file_owner) && !foreign(level.directory_owner) &&
                      (level.file_mode & 0022) == 0 && (level.directory_mode & 0022) == 0;
    if (safe) {
      fuzz::require(discovery.has_value(), "no error without a failing probe");
      fuzz::require(discovery->found && discovery->found->directory == level.directory,
                    "the nearest file no one else could have written is read");
      fuzz::require(discovery->notices.size() == notices, "one notice per file passed over");
      return 0;
    }
    if (!discovery) {
      continue;  // a probe further up failed; its level checks the error
    }
    std::string shown;
    for (std::size_t k = i; k < depth; ++k) {
      shown += "../";
    }
    shown += config::kConfigFileName;
    fuzz::require(notices < discovery->notices.size() &&
                      discovery->notices[notices].starts_with("warning: ignoring " + shown + ": "),
                  "a file passed over is told about, by its path, nearest first");
    ++notices;
  }
  fuzz::require(discovery.has_value() && !discovery->found, "nothing is read past the end");
  fuzz::require(probed.empty(), "nothing above the home directory is probed");
  fuzz::require(discovery->notices.size() == notices, "one notice per file passed over");
  return 0;
}
