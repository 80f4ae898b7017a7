#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules.h"
#include "error/error.h"
#include "sys/process.h"

// The readers of files that psql scripts include: from the file system below a directory that
// stands for the repository, and from a git revision. Both name files by their path relative to
// the repository's top, '/'-separated, so that one file has one name.
namespace marbleton::repo {

// The name an include reader gives `path` (absolute, or relative to the working directory
// `cwd`): its place below `root`, taken lexically.
std::string include_name(std::string_view path, std::string_view cwd, std::string_view root);

// Fails when `text`, the SQL file shown as `shown`, holds a NUL byte: psql loses the rest of
// that line, so what it runs is not what the file says.
Result<void> refuse_nul_byte(std::string_view shown, std::string_view text);

// Reads included files from disk below `root` (an absolute directory), following symbolic links
// as psql does; a file that resolves outside `root` is refused.
class DiskIncludes : public analyzer::IncludeReader {
 public:
  explicit DiskIncludes(std::filesystem::path root);
  Result<analyzer::IncludedFile> read(std::string_view from, std::string_view name,
                                      bool relative) const override;

 private:
  std::filesystem::path root_;  // canonical
};

// Reads included files as they are at `revision` of the repository whose top is `top`.
class RevisionIncludes : public analyzer::IncludeReader {
 public:
  RevisionIncludes(std::string revision, std::string top, const sys::ProcessRunner& run);
  Result<analyzer::IncludedFile> read(std::string_view from, std::string_view name,
                                      bool relative) const override;

 private:
  std::string revision_;
  std::string top_;
  const sys::ProcessRunner& run_;
};

// The SQL files at `head` that a pull request changes only through what they include: those
// below `dir` (absolute) whose names match `pattern`, other than `reviewed`, that include one
// of `changed` directly or through one another. All paths relative to `top`, the repository's
// top; the result sorted. One git grep finds the files that include anything at all.
Result<std::vector<std::string>> files_including(const std::vector<std::string>& changed,
                                                 const std::vector<std::string>& reviewed,
                                                 const std::string& dir, std::string_view pattern,
                                                 const std::string& head, const std::string& top,
                                                 const sys::ProcessRunner& run);

}  // namespace marbleton::repo
