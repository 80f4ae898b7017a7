#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Helpers for end-to-end tests: run the built binary as a user would, in temporary directories.
namespace marbleton::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Working directory of the child; the test's own when empty.
  std::filesystem::path cwd;
  // Variables set (or, with no value, removed) on top of the test's environment.
  std::map<std::string, std::optional<std::string>> env;
  // Directories put first on PATH (for stand-in git, psql and aws scripts).
  std::vector<std::filesystem::path> path_prefix;
  // Written to the child's standard input through a pipe, which is then closed; without it the
  // child reads /dev/null.
  std::optional<std::string> stdin_text;
  // Opened as the child's standard input instead (a redirection from a file), when there is no
  // `stdin_text`.
  std::optional<std::filesystem::path> stdin_file;
};

// Runs `program` with `args` (argv[0] is `program`), captures both outputs and the exit status.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Runs the built marbleton binary.
RunResult run_marbleton(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with everything below it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the directory, creating parent directories.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole of the file at `path`, byte for byte; empty when it cannot be read (a stand-in that
// was never started has written nothing).
std::string read_file(const std::filesystem::path& path);

// The contents of a fixture file under tests/fixtures.
std::string fixture(const std::string& relative);
std::filesystem::path fixture_path(const std::string& relative);

// Replaces every occurrence of `from` in `text` by `to`, left to right; a `to` that contains
// `from` is not replaced again.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// `name` on PATH: the first executable (not a directory) of that name, or empty when there is
// none. Without a PATH the usual /usr/bin:/bin is searched.
std::filesystem::path find_on_path(const std::string& name);

// Validates the SARIF log `sarif` against the official schema and what GitHub's upload needs
// (every result pointing at a file when `locations`); the problems found, empty when it is fine.
std::string sarif_problems(const std::string& sarif, bool locations);

// Writes an executable shell script (a stand-in for git, psql or aws) at `path`.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace marbleton::testing
