#include "repo/policy.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

#include "repo/git.h"
#include "repo/paths.h"
#include "sys/files.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace marbleton::repo {

namespace {

constexpr std::string_view kMode = "pr-review mode";
// As the configuration reader's own bound.
constexpr std::uint64_t kMaxConfigBytes = 1024 * 1024;

// Where the review stands: the repository, the working directory and the base commit.
struct Place {
  std::string top;
  std::string cwd;
  std::string commit;
  std::string base;  // as given, for messages
};

// `path` (as typed, relative to the working directory) relative to the repository top, or
// nothing when it lies outside.
std::optional<std::string> inside(const Place& place, const std::string& path) {
  const std::string absolute =
      std::filesystem::path(join_path(place.cwd, path)).lexically_normal().string();
  auto relative = strip_path_prefix(absolute, place.top);
  if (!relative || relative->empty()) {
    return std::nullopt;
  }
  return relative;
}

// "REV:path", the file at the base as messages name it.
std::string at_base(const Place& place, const std::string& relative) {
  return place.base + ":" + text::escape_invalid_utf8(relative);
}

// Links a policy file may go through at the base before it is refused, as a loop would never
// end.
constexpr int kMaxLinks = 8;

// The text of `relative` at the base commit; nothing when the base has no such file. A symbolic
// link is followed, as reading the checkout's file follows it, to a file inside the repository.
Result<std::optional<std::string>> base_text(const Place& place, std::string relative,
                                             const sys::ProcessRunner& run) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    auto mode = tree_entry_mode(place.commit, relative, kMode, run);
    if (!mode) {
      return tl::unexpected(mode.error());
    }
    if (!*mode) {
      return std::optional<std::string>{};
    }
    if (!mode->value().starts_with("100") && *mode != "120000") {
      return fail(at_base(place, relative) + " is not a file");
    }
    auto text = git_show_file(join_path(place.top, relative), place.commit, place.top, run);
    if (!text || !*text || *mode != "120000") {
      return text;
    }
    const std::filesystem::path link = std::filesystem::path(join_path(place.top, relative));
    const std::string target = (link.parent_path() / **text).lexically_normal().string();
    auto inside_top = strip_path_prefix(target, place.top);
    if (!inside_top || inside_top->empty()) {
      return fail(at_base(place, relative) +
                  " is a symbolic link to a place outside the repository");
    }
    relative = *inside_top;
  }
  return fail(at_base(place, relative) + ": too many levels of symbolic links");
}

// Whether the base's tree has an entry at `relative`, as the checkout's search asks whether a
// name exists there.
Result<bool> base_has(const Place& place, const std::string& relative,
                      const sys::ProcessRunner& run) {
  auto mode = tree_entry_mode(place.commit, relative, kMode, run);
  if (!mode) {
    return tl::unexpected(mode.error());
  }
  return mode->has_value();
}

// A file the pull request may have changed: inside the repository and tracked. A file that git
// does not track (one the CI job wrote) or that lies outside is the job's own.
Result<std::optional<std::string>> reviewable(const Place& place, const std::string& path,
                                              const sys::ProcessRunner& run) {
  auto relative = inside(place, path);
  if (!relative) {
    return std::optional<std::string>{};
  }
  auto tracked = is_tracked(*relative, kMode, run);
  if (!tracked) {
    return tl::unexpected(tracked.error());
  }
  return *tracked ? relative : std::optional<std::string>{};
}

// The configuration the base's tree holds for this working directory: the nearest
// kConfigFileName from here up to the repository top, as the checkout's is found.
Result<std::optional<std::string>> find_base_config(const Place& place,
                                                    const sys::ProcessRunner& run) {
  std::optional<Error> failed;
  const config::EntryProbe probe = [&](const std::filesystem::path& candidate) {
    if (failed) {
      return false;
    }
    if (candidate.filename() == ".git") {
      // Where the climb stops: the repository top, a fact of the checkout, not of a tree.
      std::error_code error;
      return std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
    }
    auto relative = strip_path_prefix(candidate.string(), place.top);
    if (!relative || relative->empty()) {
      return false;
    }
    auto there = base_has(place, *relative, run);
    if (!there) {
      failed = there.error();
      return false;
    }
    return *there;
  };
  const auto found = config::find_config_file(place.cwd, probe);
  if (failed) {
    return tl::unexpected(std::move(*failed));
  }
  if (!found) {
    return std::optional<std::string>{};
  }
  return strip_path_prefix((found->directory / config::kConfigFileName).string(), place.top);
}

std::string shown(const std::string& relative) {
  return text::escape_invalid_utf8(relative);
}

Result<bool> compare_config(const Place& place, const CheckoutPolicy& checkout,
                            const config::DefaultSeverity& defaults, const sys::ProcessRunner& run,
                            BasePolicy& policy) {
  std::optional<std::string> head_relative;
  std::optional<std::string> base_relative;
  if (checkout.config_option) {
    auto relative = reviewable(place, *checkout.config_option, run);
    if (!relative) {
      return tl::unexpected(relative.error());
    }
    if (!*relative) {
      return false;
    }
    head_relative = base_relative = *relative;
  } else {
    if (checkout.config_file) {
      auto relative = reviewable(place, *checkout.config_file, run);
      if (!relative) {
        return tl::unexpected(relative.error());
      }
      if (!*relative) {
        return false;
      }
      head_relative = *relative;
    }
    auto found = find_base_config(place, run);
    if (!found) {
      return tl::unexpected(found.error());
    }
    base_relative = *found;
  }
  std::optional<std::string> base_config;
  if (base_relative) {
    auto text = base_text(place, *base_relative, run);
    if (!text) {
      return tl::unexpected(text.error());
    }
    base_config = std::move(*text);
  }
  std::optional<std::string> head_config;
  if (head_relative) {
    const std::string& path =
        checkout.config_option ? *checkout.config_option : *checkout.config_file;
    // Read as the driver read it a moment ago; its errors were reported then.
    auto text = sys::read_text_file(path, kMaxConfigBytes);
    if (!text) {
      return fail("failed to read " + text::utf8_lossy(path) + ": " + text.error().message);
    }
    head_config = std::move(*text);
  }
  if (base_config == head_config) {
    return false;
  }
  const std::string label = shown(head_relative ? *head_relative : *base_relative);
  std::optional<std::string_view> base_view;
  if (base_config) {
    // The head's file was read fine; the base's is checked alone, so that its error names it.
    if (auto checked = config::parse_config(*base_config); !checked) {
      return fail("failed to parse " + at_base(place, *base_relative) + ": " +
                  checked.error().message);
    }
    base_view = *base_config;
  }
  std::optional<std::string_view> head_view;
  if (head_config) {
    head_view = *head_config;
  }
  auto merged = config::merge_config_policy(base_view, head_view, label, defaults);
  if (!merged) {
    return fail("failed to parse " + label + ": " + merged.error().message);
  }
  if (merged->changes.empty()) {
    return false;  // comments or keys the reader ignores: the same policy
  }
  policy.config = std::move(merged->config);
  std::move(merged->changes.begin(), merged->changes.end(),
            std::back_inserter(policy.report.changes));
  return true;
}

std::optional<Error> compare_baseline(const Place& place, const CheckoutPolicy& checkout,
                                      const sys::ProcessRunner& run, BasePolicy& policy) {
  if (!checkout.baseline_file || checkout.baseline == nullptr) {
    return std::nullopt;
  }
  auto relative = reviewable(place, *checkout.baseline_file, run);
  if (!relative) {
    return relative.error();
  }
  if (!*relative) {
    return std::nullopt;
  }
  auto text = base_text(place, **relative, run);
  if (!text) {
    return text.error();
  }
  report::Baseline before;
  if (*text) {
    auto parsed = report::parse_baseline(**text);
    if (!parsed) {
      return make_error("failed to read baseline " + at_base(place, **relative) + ": " +
                        parsed.error().message);
    }
    before = std::move(*parsed);
  }
  const report::Baseline& after = *checkout.baseline;
  std::vector<report::BaselineEntry> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  std::vector<report::BaselineEntry> removed;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(removed));
  if (added.empty() && removed.empty()) {
    return std::nullopt;
  }
  // What both record: the entries the pull request removed are gone at once, the ones it added
  // wait until merge.
  report::Baseline in_force;
  std::set_intersection(before.begin(), before.end(), after.begin(), after.end(),
                        std::inserter(in_force, in_force.end()));
  policy.baseline = std::move(in_force);
  const std::string label = shown(**relative);
  for (const auto& [entries, added_side] : {std::pair{&removed, false}, std::pair{&added, true}}) {
    if (entries->empty()) {
      continue;
    }
    config::PolicyChange change;
    change.file = label;
    change.change = std::to_string(entries->size()) + " recorded finding(s) " +
                    (added_side ? "added" : "removed");
    change.direction = config::baseline_entry_direction(added_side);
    change.applied = change.direction == config::Direction::tightens;
    policy.report.changes.push_back(std::move(change));
  }
  return std::nullopt;
}

std::optional<Error> compare_stats(const Place& place, const CheckoutPolicy& checkout,
                                   const sys::ProcessRunner& run, BasePolicy& policy) {
  if (!checkout.stats_file) {
    return std::nullopt;
  }
  auto relative = reviewable(place, *checkout.stats_file, run);
  if (!relative) {
    return relative.error();
  }
  if (!*relative) {
    return std::nullopt;
  }
  // A checkout file that cannot be read keeps the error the estimate gives it.
  auto head = sys::read_text_file(*checkout.stats_file);
  if (!head) {
    return std::nullopt;
  }
  auto text = base_text(place, **relative, run);
  if (!text) {
    return text.error();
  }
  if (*text == *head) {
    return std::nullopt;
  }
  policy.stats_replaced = true;
  policy.stats_text = std::move(*text);
  policy.stats_name = at_base(place, **relative);
  config::PolicyChange change;
  change.file = shown(**relative);
  change.change = policy.stats_text ? "changed" : "added";
  // No change of the figures is a tightening (see the direction table): the base's file is
  // used until merge.
  change.direction = config::Direction::neither;
  change.applied = false;
  policy.report.changes.push_back(std::move(change));
  return std::nullopt;
}

}  // namespace

Result<BasePolicy> read_base_policy(const std::string& base, const CheckoutPolicy& checkout,
                                    const config::DefaultSeverity& defaults,
                                    const sys::ProcessRunner& run) {
  BasePolicy policy;
  policy.report.base = base;
  Place place;
  place.base = base;
  auto top = repository_top(kMode, run);
  if (!top) {
    return tl::unexpected(top.error());
  }
  place.top = std::filesystem::path(*top).lexically_normal().string();
  auto cwd = current_dir();
  if (!cwd) {
    return tl::unexpected(cwd.error());
  }
  place.cwd = *cwd;
  auto commit = resolve_commit(base, kMode, run);
  if (!commit) {
    return tl::unexpected(commit.error());
  }
  place.commit = *commit;

  auto config_changed = compare_config(place, checkout, defaults, run, policy);
  if (!config_changed) {
    return tl::unexpected(config_changed.error());
  }
  if (auto error = compare_baseline(place, checkout, run, policy)) {
    return tl::unexpected(std::move(*error));
  }
  if (auto error = compare_stats(place, checkout, run, policy)) {
    return tl::unexpected(std::move(*error));
  }
  return policy;
}

}  // namespace marbleton::repo
