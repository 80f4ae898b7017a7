#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"

// A real git repository in a temporary directory, for tests of the git-based file lists. git
// runs with no system or global configuration, so the user's settings cannot change its output.
namespace marbleton::testing {

// The git program found on PATH.
inline std::string git_program() {
  const std::filesystem::path found = find_on_path("git");
  return found.empty() ? "/usr/bin/git" : found.string();
}

// The environment that isolates git from the machine's configuration; `home` stands in for
// the user's home directory.
inline std::map<std::string, std::optional<std::string>> isolated_git_env(
    const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", std::nullopt},
          {"GIT_DIR", std::nullopt},
          {"GIT_WORK_TREE", std::nullopt},
          {"GIT_CEILING_DIRECTORIES", home.parent_path().string()},
          {"LC_ALL", "C"}};
}

// Sets the isolating variables in this process too, for tests that start git in-process.
inline void isolate_git_in_process(const std::filesystem::path& home) {
  for (const auto& [name, value] : isolated_git_env(home)) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

class GitRepo {
 public:
  GitRepo() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root_);
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Test Author"});
    git({"config", "user.email", "author@example.com"});
    git({"config", "commit.gpgsign", "false"});
  }

  // The repository's top directory, without symbolic links (as git and getcwd report it).
  std::filesystem::path root() const { return std::filesystem::canonical(root_); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  // A directory next to the repository that belongs to no repository.
  std::filesystem::path outside() const {
    auto path = dir_.path() / "outside";
    std::filesystem::create_directories(path);
    return std::filesystem::canonical(path);
  }
  std::map<std::string, std::optional<std::string>> env() const { return isolated_git_env(home()); }

  void write(const std::string& relative, const std::string& content) const {
    auto target = root_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
  }
  void remove(const std::string& relative) const { std::filesystem::remove(root_ / relative); }

  // Runs git in the repository (or `cwd`); a failure fails the test. Returns standard output.
  std::string git(const std::vector<std::string>& args,
                  const std::filesystem::path& cwd = {}) const {
    RunResult result = run(args, cwd);
    EXPECT_EQ(result.status, 0) << "git failed: " << result.err;
    return result.out;
  }
  // Runs git and returns everything, whatever the status.
  RunResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) const {
    return run_program(git_program(), args, run_options(cwd));
  }
  // How a program runs in the repository (or `cwd`): there, and isolated from the machine's git
  // configuration. For git itself and for marbleton runs that call git.
  RunOptions run_options(const std::filesystem::path& cwd = {}) const {
    RunOptions options;
    options.cwd = cwd.empty() ? root_ : cwd;
    options.env = env();
    return options;
  }
  // What git says on standard error about `args`, without the trailing line end: the text
  // marbleton passes on when git fails.
  std::string complaint(const std::vector<std::string>& args,
                        const std::filesystem::path& cwd = {}) const {
    std::string text = run(args, cwd).err;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
      text.pop_back();
    }
    return text;
  }
  // git's complaint about the files changed in `range`, asked as the review asks it.
  std::string diff_complaint(const std::string& range,
                             const std::filesystem::path& cwd = {}) const {
    return complaint(
        {"diff", "--name-only", "--diff-filter=ACMRTUXB", "--end-of-options", range, "--"}, cwd);
  }
  void commit(const std::string& message) const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }

 private:
  TempDir dir_;
  std::filesystem::path root_ = dir_.path() / "repo";
};

// Changes the working directory of this process for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace marbleton::testing
