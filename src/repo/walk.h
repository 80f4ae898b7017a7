#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace marbleton::repo {

// True when the file name (last component of `path`) matches `pattern`: "*.sql" means the
// extension is exactly "sql"; "*suffix" a plain suffix test; anything else an exact name.
bool glob_matches(std::string_view path, std::string_view pattern);

// Orders paths component by component, each compared as bytes; a prefix sorts first.
bool path_component_less(std::string_view a, std::string_view b);

// The regular files below `dir` whose names match `pattern`, as `dir` joined with the entry
// names, sorted component by component. Directories named .git, .idea and target are skipped;
// symbolic links are never followed. Any error stops the walk with "{path}: {reason}": the
// directory or entry that failed and the system's description, so that one bad entry in a tree
// of thousands can be found.
Result<std::vector<std::string>> collect_sql_files(const std::string& dir,
                                                   std::string_view pattern);

}  // namespace marbleton::repo
