#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyzer/rules.h"
#include "config/config.h"
#include "error/error.h"
#include "report/ci.h"
#include "report/records.h"

// repo/: directory walks, git, analyze, pr-review and its reports. Includes the engines
// (analyzer/, insights/, cost/) and the floors below.
// The directory summary: every listed file through the static pipeline, then counts by risk,
// by costly pattern and by rule, and the worst files.
namespace marbleton::repo {

// The highest-ranked severity among `findings`; unknown for none (unknown ranks below low).
report::Severity worst_finding_severity(const std::vector<report::Finding>& findings);

struct TopFile {
  std::string path;  // as listed, bytes: shown escaped in text, lossy (and escaped) in JSON
  report::Severity risk = report::Severity::unknown;
  std::vector<std::string> rules;
};

struct AnalyzeSummary {
  std::uint64_t analyzed_files = 0;
  std::uint64_t high_files = 0;
  std::uint64_t medium_files = 0;
  std::uint64_t low_files = 0;  // LOW, UNKNOWN and files without findings
  std::uint64_t full_table_scan_files = 0;
  std::uint64_t multi_join_files = 0;
  std::uint64_t cartesian_files = 0;
  std::vector<TopFile> top_files;
};

struct VerboseFile {
  std::string path;  // as listed, like TopFile::path
  report::Severity risk = report::Severity::unknown;
  std::vector<std::string> findings;  // rule ids in finding order, repeats kept
  std::string reason;
};

// Findings per rule id over all files, in ascending byte order of the id.
using RuleCounts = std::map<std::string, std::uint64_t>;

struct AnalyzeReport {
  AnalyzeSummary summary;
  RuleCounts warnings;
  std::vector<VerboseFile> verbose_files;  // empty unless asked for
  // Only with `AnalyzeRequest::keep_findings`: every finding of every file, placed, before the
  // baseline is applied, and every file's location path, in list order.
  std::vector<report::LocatedFinding> located;
  std::vector<std::string> location_paths;
  // The suppression markers' warnings, ready for standard error.
  std::string marker_warnings;
};

enum class Verbose { no, yes };

struct AnalyzeRequest {
  std::size_t top = 5;
  Verbose verbose = Verbose::no;
  analyzer::Context options;
  // Findings recorded here count nowhere (not in the summary, the warnings or the files).
  const report::Baseline* baseline = nullptr;
  // Locations show a listed path (absolute, or relative to `location_cwd`) relative to this
  // directory, never absolute; without it, as listed.
  std::string location_root;
  std::string location_cwd;
  bool keep_findings = false;
};

// Reads and analyses every file of `paths` (in list order as far as anyone can tell: the
// work is spread over a few threads, the results are merged in order). The first file that
// cannot be read, in list order, fails the whole call with "{path}: {reader's description}".
Result<AnalyzeReport> analyze_files(const std::vector<std::string>& paths,
                                    const AnalyzeRequest& request);

// The text report; it ends with its own line feed.
std::string render_analyze_text(const AnalyzeSummary& summary, const RuleCounts& warnings,
                                const std::vector<VerboseFile>& verbose_files);

// The report as a generic JSON object (keys in ascending byte order at every level).
nlohmann::json analyze_report_json(const AnalyzeReport& report);

}  // namespace marbleton::repo
