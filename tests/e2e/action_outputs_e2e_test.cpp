// The GitHub Action's run step, run as the runner runs it: its outputs reach $GITHUB_OUTPUT in a
// form no input can forge another output into.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace marbleton::testing {
namespace {

const std::filesystem::path kSourceDir =
    std::filesystem::path(MARBLETON_FIXTURES).parent_path().parent_path();

// The outputs as the runner reads the file: name=value lines and name<<DELIMITER blocks.
std::map<std::string, std::string> runner_outputs(const std::string& text) {
  std::map<std::string, std::string> outputs;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf == std::string::npos ? lf : lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t block = line.find("<<");
    const std::size_t equals = line.find('=');
    if (block != std::string::npos && (equals == std::string::npos || block < equals)) {
      const std::string delimiter = line.substr(block + 2);
      std::string value;
      for (++i; i < lines.size() && lines[i] != delimiter; ++i) {
        value += (value.empty() ? "" : "\n") + lines[i];
      }
      outputs[line.substr(0, block)] = value;
    } else if (equals != std::string::npos) {
      outputs[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return outputs;
}

TEST(ActionRun, NoInputForgesAnOutput) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_symlink(MARBLETON_BINARY, dir.path() / "bin" / "marbleton");
  const auto python = find_on_path("python3");
  ASSERT_FALSE(python.empty());
  struct Case {
    std::string name;
    std::string sarif_file;
    int status;
    std::map<std::string, std::string> outputs;
    std::string err_start;
  };
  const std::string sarif = (dir.path() / "out.sarif").string();
  const Case cases[] = {
      // A HIGH finding trips the gate: the status must stay 1, whatever the path says.
      {"a line feed in sarif-file",
       sarif + "\nstatus=0",
       2,
       {},
       "marbleton action: sarif-file must be a path on one line, not '" + sarif + "\\nstatus=0'\n"},
      {"a carriage return in sarif-file",
       sarif + "\rstatus=0",
       2,
       {},
       "marbleton action: sarif-file must be a path on one line"},
      {"a path on one line",
       sarif,
       1,
       {{"status", "1"}, {"findings", "3"}, {"sarif-file", sarif}},
       "Running: marbleton --static-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto output = dir.write("github-output", "");
    RunOptions options;
    options.path_prefix = {dir.path() / "bin"};
    options.env = {{"MARBLETON_COMMAND", "review"},
                   {"MARBLETON_ARGS", "--static-only\n--sql\nSELECT * FROM t\n"},
                   {"MARBLETON_FORMAT", "sarif"},
                   {"MARBLETON_SARIF_FILE", c.sarif_file},
                   {"MARBLETON_ANALYSIS", ""},
                   {"MARBLETON_FAIL_ON", "high"},
                   {"GITHUB_OUTPUT", output.string()},
                   {"GITHUB_STEP_SUMMARY", (dir.path() / "summary.md").string()},
                   {"RUNNER_TEMP", dir.path().string()}};
    const RunResult r =
        run_program(python.string(), {(kSourceDir / "scripts" / "action-run").string()}, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    const std::string written = read_file(output);
    EXPECT_EQ(runner_outputs(written), c.outputs) << written;
    // Each value in a block of its own, so a value on more lines stays one output.
    EXPECT_EQ(written.find("status="), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace marbleton::testing
