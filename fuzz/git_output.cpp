// What git prints: the changed and untracked file lists of analyze --changed-only and
// pr-review, the repository's top directory, and a file shown at a revision. The input stands
// in for git's standard output and error, call after call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "repo/git.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  const sys::ProcessRunner git = [&](const std::vector<std::string>&, const sys::ProcessOptions&) {
    sys::ProcessOutput output;
    output.exit_code = input.ConsumeIntegralInRange(0, 7) == 0 ? 128 : 0;
    output.stderr_text = output.exit_code == 0 ? "" : input.ConsumeRandomLengthString(64);
    output.stdout_text = input.ConsumeRandomLengthString(4096);
    return Result<sys::ProcessOutput>(std::move(output));
  };

  // The relative paths of the current directory, as the analyze command gives them.
  auto changed = repo::changed_files_worktree(".", "*.sql", git);
  if (changed) {
    for (const std::string& path : *changed) {
      fuzz::require(path.ends_with(".sql"), "only matching files are listed");
    }
  }
  repo::changed_files_between(
      ".", "*.sql", "main", "HEAD",
      input.ConsumeBool() ? repo::DiffFrom::merge_base : repo::DiffFrom::base, git);
  auto top = repo::repository_top("pr-review mode", git);
  repo::git_show_file("q.sql", "HEAD", top ? *top : "/", git);
  return 0;
}
