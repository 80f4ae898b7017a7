#pragma once
// The benchmarks' corpus: every *.sql file below a directory, in path order, read whole.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "sys/files.h"

namespace marbleton::bench {

struct SqlFile {
  std::filesystem::path path;
  std::string text;
};

// Appends the files to `files`; false, after saying why on standard error, when the walk or a
// read fails.
inline bool load_sql_files(const std::string& dir, std::vector<SqlFile>& files) {
  std::error_code error;
  std::vector<std::filesystem::path> paths;
  for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".sql") {
      paths.push_back(it->path());
    }
  }
  if (error) {
    std::cerr << "cannot walk " << dir << ": " << error.message() << "\n";
    return false;
  }
  std::sort(paths.begin(), paths.end());
  for (auto& path : paths) {
    auto text = sys::read_binary_file(path);
    if (!text) {
      std::cerr << "cannot read " << path << ": " << text.error().message << "\n";
      return false;
    }
    files.push_back(SqlFile{std::move(path), std::move(*text)});
  }
  return true;
}

}  // namespace marbleton::bench
