#include "repo/analyze.h"

#include <gtest/gtest.h>

#include "report/records.h"
#include "support/support.h"

namespace marbleton::repo {
namespace {

using report::Finding;
using report::Severity;

TEST(WorstFindingSeverity, UnknownRanksBelowLow) {
  auto findings = [](std::initializer_list<Severity> severities) {
    std::vector<Finding> out;
    for (Severity severity : severities) {
      out.push_back({"R", severity, "", "", {}});
    }
    return out;
  };
  EXPECT_EQ(worst_finding_severity({}), Severity::unknown);
  EXPECT_EQ(worst_finding_severity(findings({Severity::unknown, Severity::unknown})),
            Severity::unknown);
  EXPECT_EQ(worst_finding_severity(findings({Severity::unknown, Severity::low})), Severity::low);
  EXPECT_EQ(worst_finding_severity(findings({Severity::medium, Severity::high, Severity::low})),
            Severity::high);
}

AnalyzeReport sample_report() {
  AnalyzeReport report;
  report.summary = {3, 1, 1, 1, 1, 0, 1, {}};
  report.summary.top_files = {{"q/b.sql", Severity::high, {"CROSS_JOIN", "SELECT_STAR"}},
                              {"q/a.sql", Severity::unknown, {}}};
  report.warnings = {{"SELECT_STAR", 2}, {"CROSS_JOIN", 1}};
  return report;
}

TEST(AnalyzeText, SummaryWithoutVerboseSection) {
  AnalyzeReport report = sample_report();
  EXPECT_EQ(render_analyze_text(report.summary, report.warnings, report.verbose_files),
            "Tessaline Report\n"
            "Scope: current selection\n"
            "\n"
            "Analyzed 3 SQL files\n"
            "\n"
            "Top risks:\n"
            "1. 1 HIGH-risk files\n"
            "2. 1 files likely scan full tables\n"
            "3. 0 files have complex multi-join patterns\n"
            "4. 1 files contain CROSS JOIN or likely Cartesian behavior\n"
            "\n"
            "Severity shape:\n"
            "HIGH: 1 files\n"
            "MEDIUM: 1 files\n"
            "LOW: 1 files\n"
            "\n"
            "Most severe files:\n"
            "- q/b.sql  HIGH  CROSS_JOIN, SELECT_STAR\n"
            "- q/a.sql  UNKNOWN\n"
            "\n"
            "Warnings:\n"
            "- 1 CROSS_JOIN\n"
            "- 2 SELECT_STAR\n");
}

TEST(AnalyzeText, EmptyListAndVerboseRecords) {
  EXPECT_EQ(render_analyze_text({}, {}, {}),
            "Tessaline Report\n"
            "Scope: current selection\n"
            "\n"
            "Analyzed 0 SQL files\n"
            "\n"
            "Top risks:\n"
            "1. 0 HIGH-risk files\n"
            "2. 0 files likely scan full tables\n"
            "3. 0 files have complex multi-join patterns\n"
            "4. 0 files contain CROSS JOIN or likely Cartesian behavior\n"
            "\n"
            "Severity shape:\n"
            "HIGH: 0 files\n"
            "MEDIUM: 0 files\n"
            "LOW: 0 files\n"
            "\n"
            "Most severe files:\n"
            "- none\n"
            "\n"
            "Warnings:\n"
            "- none\n");

  std::vector<VerboseFile> verbose = {
      {"a.sql", Severity::unknown, {}, "No obvious anti-patterns detected"},
      {"b.sql", Severity::high, {"X", "X"}, "Because."}};
  std::string text = render_analyze_text({}, {}, verbose);
  EXPECT_EQ(text.substr(text.find("Warnings:")),
            "Warnings:\n"
            "- none\n"
            "\n"
            "File: a.sql\n"
            "Risk: UNKNOWN\n"
            "Findings:\n"
            "Reason: No obvious anti-patterns detected\n"
            "\n"
            "File: b.sql\n"
            "Risk: HIGH\n"
            "Findings:\n"
            "- X\n"
            "- X\n"
            "Reason: Because.\n"
            "\n");
}

TEST(AnalyzeJson, KeysInByteOrder) {
  AnalyzeReport report = sample_report();
  report.summary.top_files.resize(1);
  report.verbose_files = {{"q/b.sql", Severity::high, {"SELECT_STAR"}, "Why."}};
  EXPECT_EQ(report::pretty_json(analyze_report_json(report)), R"({
  "summary": {
    "analyzed_files": 3,
    "cartesian_files": 1,
    "full_table_scan_files": 1,
    "high_files": 1,
    "low_files": 1,
    "medium_files": 1,
    "multi_join_files": 0,
    "top_files": [
      {
        "path": "q/b.sql",
        "risk": "HIGH",
        "rules": [
          "CROSS_JOIN",
          "SELECT_STAR"
        ]
      }
    ]
  },
  "verbose_files": [
    {
      "findings": [
        "SELECT_STAR"
      ],
      "path": "q/b.sql",
      "reason": "Why.",
      "risk": "HIGH"
    }
  ],
  "warnings": {
    "CROSS_JOIN": 1,
    "SELECT_STAR": 2
  }
}
)");
  EXPECT_EQ(report::pretty_json(analyze_report_json({})), R"({
  "summary": {
    "analyzed_files": 0,
    "cartesian_files": 0,
    "full_table_scan_files": 0,
    "high_files": 0,
    "low_files": 0,
    "medium_files": 0,
    "multi_join_files": 0,
    "top_files": []
  },
  "verbose_files": [],
  "warnings": {}
}
)");
}

TEST(AnalyzeFiles, TheFirstUnreadableFileInListOrderEndsTheRun) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(dir.write("ok" + std::to_string(i) + ".sql", "select 1").string());
  }
  paths.insert(paths.begin() + 30, (dir.path() / "missing.sql").string());
  paths.push_back(dir.write("latin1.sql", "select '\xE9'").string());
  paths.push_back(dir.path().string());  // a directory named like nothing in particular
  auto report = analyze_files(paths, {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message,
            (dir.path() / "missing.sql").string() + ": No such file or directory");

  paths.erase(paths.begin() + 30);
  report = analyze_files(paths, {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message,
            (dir.path() / "latin1.sql").string() + ": stream did not contain valid UTF-8");

  paths.erase(paths.end() - 2);
  report = analyze_files(paths, {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message, dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace marbleton::repo
