#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analyzer/rule_table.h"
#include "config/config.h"
#include "error/error.h"
#include "sql/query.h"

// What an analysis of one text knows beyond the text itself, shared by the rule engine and its
// detectors.
namespace marbleton::analyzer {

// How the rules read SQL: `text` probes the lowered text for fixed substrings (the default);
// `precise` evaluates them per statement on the tokens of the SQL lexer. The readers' own
// choice, shared with tables and lineage; the command line's is translated where it is read.
using Analysis = sql::Analysis;

// How the readers that cut a file into statements (tables, lineage, the statements that
// per-statement markers and fingerprints name) read it under `dialect`: under the postgres
// dialect a file is one psql runs, read as psql and the server read it.
inline sql::Reading statement_reading(Dialect dialect) {
  return dialect == Dialect::postgres ? sql::Reading::psql : sql::Reading::common;
}

// A file that a psql script includes, as the reader found it.
struct IncludedFile {
  std::string path;  // as the reader names files: the same file always has the same name
  std::string text;
};

// Reads the files a psql script includes (\i, \ir, \include, \include_relative), for the edge
// that knows where the script lies: a directory on disk, a git revision. The analysis only asks.
class IncludeReader {
 public:
  virtual ~IncludeReader() = default;
  // The file `name` (as psql takes it from the meta-command) names when the file `from` (as
  // this reader names files) includes it; `relative` for \ir, which psql resolves against the
  // including file's directory (\i against the directory psql runs in, taken to be the
  // repository's top). Fails, saying why, when the file cannot be read or lies outside the
  // repository.
  virtual Result<IncludedFile> read(std::string_view from, std::string_view name,
                                    bool relative) const = 0;
};

// What is known beyond the text: its dialect, the analysis that reads it, the partition columns
// of the statistics file, the configuration's rule controls, where its includes come from. Made
// once where the input enters (from the driver's settings of a run) and passed down by reference.
struct Context {
  bool suggest_limit_for_exploratory = true;
  Dialect dialect = Dialect::generic;
  Analysis analysis = Analysis::text;
  // Partition columns named outside the query (the statistics file), in lower case; the precise
  // Athena partition rule counts a predicate on any of them as a partition filter. Views the
  // caller's list, which must outlive the analysis.
  std::span<const std::string> partition_columns{};
  // Reads what a file psql runs includes (postgres dialect); without one, no include can be
  // reviewed. `path` names the analysed file as the reader names files.
  const IncludeReader* includes = nullptr;
  std::string_view path{};
  // The configuration's [rules] table (rules turned off, severities changed); none changes
  // nothing. Views the configuration, which must outlive the analysis.
  const std::unordered_map<std::string, config::RuleControl>* rule_controls = nullptr;
};

}  // namespace marbleton::analyzer
