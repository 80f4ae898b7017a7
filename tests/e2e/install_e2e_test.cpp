// What ships beside the program, run as a user would: --version, the lazy loading of the HTTP
// stack, and the man page and shell completions that the build writes from the help.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/model_server.h"
#include "support/support.h"

namespace marbleton::testing {
namespace {

const std::filesystem::path kShareDir = MARBLETON_SHARE_DIR;

TEST(Version, PrintsNameAndVersion) {
  const std::string expected = std::string("marbleton ") + MARBLETON_VERSION + "\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--json", "--version", "--bogus"}}) {
    const RunResult result = run_marbleton(args);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_TRUE(std::regex_search(run_marbleton({"--help"}).out,
                                std::regex("\n      --version +Print version\n")));

  // Only the program has a version; the subcommands keep their usage errors.
  const RunResult after = run_marbleton({"risk", "q.sql", "--version"});
  EXPECT_EQ(after.status, 2);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err,
            "error: unexpected argument '--version' found\n\n"
            "Usage: marbleton risk [OPTIONS] <FILE>\n\n"
            "For more information, try '--help'.\n");
  const RunResult valued = run_marbleton({"--version=2"});
  EXPECT_EQ(valued.status, 2);
  EXPECT_TRUE(valued.err.starts_with(
      "error: unexpected value '2' for '--version' found; no more were expected\n"))
      << valued.err;
}

// The dynamic loader reports each library it maps under LD_DEBUG=files.
bool maps_libcurl(const RunResult& result) {
  return result.err.find("file=libcurl") != std::string::npos;
}

// The libraries named in an LD_DEBUG=files report, each once, in order.
std::vector<std::string> mapped_libraries(const std::string& report) {
  std::vector<std::string> names;
  const std::regex loaded("file=(\\S+) \\[");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), loaded);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

TEST(StartUp, OnlyAModelRequestLoadsTheHttpStack) {
  TempDir dir;
  dir.write("q.sql", "select id from orders where id = 1;\n");
  RunOptions options;
  options.cwd = dir.path();
  options.env["LD_DEBUG"] = "files";

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"risk", "q.sql"}, {"--static-only", "--file", "q.sql"}, {"analyze", "."}}) {
    SCOPED_TRACE(args.front());
    const RunResult result = run_marbleton(args, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(maps_libcurl(result));
    EXPECT_EQ(result.err.find("libssl"), std::string::npos);
    // Every shared library costs each start its loading and page faults; the program built
    // with its own C++ runtime needs none but the C library.
    if (MARBLETON_MAPS_ONLY_LIBC) {
      EXPECT_EQ(mapped_libraries(result.err), std::vector<std::string>{"libc.so.6"});
    }
  }

  ModelServer server;
  server.respond_json(
      200, R"({"choices":[{"message":{"role":"assistant","content":"{\"summary\":\"ok\"}"}}]})");
  options.env["LOCAL_LLM_BASE_URL"] = server.base_url();
  options.env["LOCAL_LLM_MODEL"] = "test-model";
  options.env["LOCAL_LLM_API_KEY"] = std::nullopt;
  const RunResult review = run_marbleton({"--provider", "local", "--file", "q.sql"}, options);
  EXPECT_EQ(review.status, 0) << review.err.substr(0, 2000);
  EXPECT_TRUE(maps_libcurl(review));
  EXPECT_EQ(server.requests().size(), 1u);
}

// Runs `script` in a bash that has sourced the generated completion.
RunResult in_bash_with_completion(const std::string& script) {
  const std::string source = "source '" + (kShareDir / "marbleton.bash").string() + "'\n";
  return run_program("/bin/bash", {"--norc", "--noprofile", "-c", source + script});
}

TEST(Completion, BashRegistersTheFunction) {
  const RunResult result = in_bash_with_completion("complete -p marbleton");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "complete -F _marbleton marbleton\n");
  EXPECT_EQ(result.status, 0);
}

TEST(Completion, BashCompletesCommandsOptionsAndValues) {
  TempDir dir;
  dir.write("queries/q.sql", "select 1;\n");
  dir.write("stats.json", "{}\n");
  struct Case {
    std::string line;  // the words typed so far; the last one is being completed
    std::string expected;
  };
  const Case cases[] = {
      {"marbleton ri", "risk"},
      {"marbleton pg-", "pg-explain pg-explain-run"},
      {"marbleton --provider ", "openai local"},
      {"marbleton --fail-on m", "medium"},
      {"marbleton --static-o", "--static-only"},
      {"marbleton --provider local ta", "tables"},
      {"marbleton help pr", "pr-review"},
      {"marbleton risk --su", "--summary-only"},
      {"marbleton risk q.sql --dia", "--dialect"},
      {"marbleton guard q.sql --max-risk ", "low medium high"},
      {"marbleton pr-review --m", "--markdown"},
      {"marbleton guard --m", "--max-risk"},
      {"marbleton analyze qu", "queries"},
      {"marbleton risk --stats-file st", "stats.json"},
      {"marbleton --sql ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // COMP_WORDS as bash splits the line; a trailing space starts an empty word.
    const std::string script = "cd '" + dir.path().string() + "'\nread -ra COMP_WORDS <<<'" +
                               c.line + "'\n" +
                               (c.line.ends_with(' ') ? "COMP_WORDS+=('')\n" : "") +
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_marbleton\n"
                               "printf '%s\\n' \"${COMPREPLY[*]}\"\n";
    const RunResult result = in_bash_with_completion(script);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected + "\n");
  }
}

TEST(Completion, ZshRegistersTheFunction) {
  if (!std::filesystem::exists("/usr/bin/zsh")) {
    GTEST_SKIP() << "zsh is not installed";
  }
  const std::string file = (kShareDir / "_marbleton").string();
  const RunResult syntax = run_program("/usr/bin/zsh", {"-n", file});
  EXPECT_EQ(syntax.err, "");
  EXPECT_EQ(syntax.status, 0);
  // compinit finds the file on fpath by its #compdef line.
  const RunResult registered =
      run_program("/usr/bin/zsh", {"-f", "-c",
                                   "fpath=('" + kShareDir.string() +
                                       "' $fpath); autoload -U compinit; compinit -u -D; "
                                       "print -r -- $_comps[marbleton]"});
  EXPECT_EQ(registered.out, "_marbleton\n");
  EXPECT_EQ(registered.status, 0);
}

TEST(ManPage, ListsEveryCommandAndOptionOfTheHelp) {
  const std::string page = read_file(kShareDir / "marbleton.1");
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(
      page.starts_with(std::string(".TH MARBLETON 1 \"\" \"marbleton ") + MARBLETON_VERSION + "\""))
      << page.substr(0, 200);

  const std::regex command_row("^  ([a-z][a-z-]*)(  .*)?$");
  const std::regex option_row("^ +(?:-h, )?--([a-z][a-z-]*)");
  const std::string top = run_marbleton({"--help"}).out;
  std::istringstream lines(top);
  std::vector<std::string> commands;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, option_row)) {
      EXPECT_NE(page.find("\\fB\\-\\-" +
                          std::regex_replace(match[1].str(), std::regex("-"), "\\-") + "\\fR"),
                std::string::npos)
          << match[1];
    } else if (std::regex_match(line, match, command_row) && match[1] != "help") {
      commands.push_back(match[1]);
    }
  }
  ASSERT_FALSE(commands.empty());
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const std::string escaped = std::regex_replace(command, std::regex("-"), "\\-");
    EXPECT_NE(page.find(".SS \"marbleton " + escaped + "\""), std::string::npos);
    std::istringstream help(run_marbleton({"help", command}).out);
    for (std::string line; std::getline(help, line);) {
      std::smatch match;
      if (std::regex_search(line, match, option_row)) {
        EXPECT_NE(page.find("\\-\\-" + std::regex_replace(match[1].str(), std::regex("-"), "\\-")),
                  std::string::npos)
            << match[1];
      }
    }
  }

  // groff renders it without a warning, where groff is installed.
  if (!std::filesystem::exists("/usr/bin/groff")) {
    GTEST_SKIP() << "groff is not installed";
  }
  const RunResult rendered = run_program(
      "/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", (kShareDir / "marbleton.1").string()});
  EXPECT_EQ(rendered.err, "");
  EXPECT_EQ(rendered.status, 0);
}

}  // namespace
}  // namespace marbleton::testing
