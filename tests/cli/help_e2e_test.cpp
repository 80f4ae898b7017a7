#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/support.h"

// The program describes itself: every command and option in its help carries a one-line
// description, and every command's help ends with examples. These tests read the help the way a
// user does, so an option added anywhere without a description fails here.
namespace marbleton::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    lines.push_back(line);
  }
  return lines;
}

// One titled block of a help text ("Options:" and the lines under it up to the next blank line).
struct Section {
  std::string title;
  std::vector<std::string> lines;
};

std::vector<Section> sections_of(const std::string& help) {
  std::vector<Section> sections;
  bool in_section = false;
  for (const auto& line : lines_of(help)) {
    if (line.empty()) {
      in_section = false;
    } else if (!in_section && line.back() == ':' && line.front() != ' ') {
      sections.push_back({line.substr(0, line.size() - 1), {}});
      in_section = true;
    } else if (in_section) {
      sections.back().lines.push_back(line);
    }
  }
  return sections;
}

struct Row {
  std::string name;
  std::string description;
};

// The rows of a Commands, Arguments or Options block. A row is "  name  description", or a long
// name alone with its description on the next, deeper indented line.
std::vector<Row> rows_of(const Section& section) {
  std::vector<Row> rows;
  for (const auto& line : section.lines) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent >= 8 && !rows.empty() && rows.back().description.empty()) {
      rows.back().description = line.substr(indent);
      continue;
    }
    const std::string body = line.substr(indent);
    const std::size_t gap = body.find("  ");
    if (gap == std::string::npos) {
      rows.push_back({body, ""});
    } else {
      rows.push_back({body.substr(0, gap), body.substr(body.find_first_not_of(' ', gap))});
    }
  }
  return rows;
}

// Checks one help text; returns the rows of its Commands block (empty for a subcommand).
std::vector<Row> expect_self_describing(const std::string& help, const std::string& invocation) {
  SCOPED_TRACE(invocation);
  const auto lines = lines_of(help);
  EXPECT_GE(lines.size(), 3u) << help;
  if (lines.size() < 3) {
    return {};
  }
  // The description comes first, one line, then the usage line.
  EXPECT_FALSE(lines[0].empty()) << help;
  EXPECT_FALSE(lines[0].starts_with("Usage:")) << help;
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(lines[2].starts_with("Usage: marbleton")) << help;

  const auto sections = sections_of(help);
  std::vector<Row> commands;
  for (const auto& section : sections) {
    if (section.title == "Examples") {
      continue;
    }
    for (const auto& row : rows_of(section)) {
      SCOPED_TRACE(row.name);
      EXPECT_FALSE(row.description.empty()) << help;
      // "[default: ...]" and "[possible values: ...]" alone say nothing about the option.
      EXPECT_FALSE(row.description.starts_with("[")) << row.description;
    }
    if (section.title == "Commands") {
      commands = rows_of(section);
    }
  }
  EXPECT_FALSE(sections.empty());
  if (!sections.empty()) {
    const Section& last = sections.back();
    EXPECT_EQ(last.title, "Examples") << help;
    EXPECT_GE(last.lines.size(), 1u);
    EXPECT_LE(last.lines.size(), 2u);
    for (const auto& example : last.lines) {
      EXPECT_TRUE(example.starts_with("  ")) << example;
      EXPECT_NE(example.find("marbleton "), std::string::npos) << example;
    }
    EXPECT_TRUE(help.ends_with(last.lines.back() + "\n"));
  }
  return commands;
}

TEST(HelpEndToEnd, EveryCommandAndOptionIsDescribedAndEveryCommandHasExamples) {
  const RunResult top = run_marbleton({"--help"});
  ASSERT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  const std::vector<Row> commands = expect_self_describing(top.out, "--help");
  ASSERT_GE(commands.size(), 12u) << top.out;

  for (const auto& command : commands) {
    const RunResult help = run_marbleton({"help", command.name});
    EXPECT_EQ(help.status, 0) << command.name;
    EXPECT_EQ(help.err, "") << command.name;
    expect_self_describing(help.out, "help " + command.name);
    // The command list shows the first line of each command's own help.
    EXPECT_TRUE(help.out.starts_with(command.description + "\n\n")) << help.out;
    if (command.name != "help") {
      EXPECT_TRUE(help.out.find("\nUsage: marbleton " + command.name) != std::string::npos)
          << help.out;
    }
  }
}

constexpr std::string_view kIgnoredHeading = "Options accepted but ignored by this command";

// The option names of the rows of `title` in `help`, with a value for each that takes one (the
// last possible value, else a stand-in).
std::map<std::string, std::optional<std::string>> options_in(const std::string& help,
                                                             const std::string& title) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& section : sections_of(help)) {
    if (section.title != title) {
      continue;
    }
    for (const auto& row : rows_of(section)) {
      const std::string name = row.name.substr(0, row.name.find(' '));
      if (!name.starts_with("--") || name == "--help" || name == "--version") {
        continue;
      }
      std::optional<std::string> value;
      if (row.name.find(" <") != std::string::npos) {
        const std::string marker = "[possible values: ";
        const std::size_t at = row.description.find(marker);
        if (at != std::string::npos) {
          const std::string list = row.description.substr(at + marker.size());
          const std::size_t end = list.find(']');
          const std::size_t comma = list.rfind(", ", end);
          value = list.substr(comma == std::string::npos ? 0 : comma + 2,
                              comma == std::string::npos ? end : end - comma - 2);
        } else if (row.name.find("FILE") != std::string::npos) {
          value = "nope.json";
        } else {
          value = "7";
        }
      }
      out[name] = value;
    }
  }
  return out;
}

// Each command's help against what it does: an option it lists is accepted, an option it
// refuses is not listed, and an option under the ignored heading changes nothing in the
// command's output or status. Every option of the program's own help is tried after every
// command's name.
TEST(HelpEndToEnd, EveryCommandsHelpMatchesWhatItAcceptsUsesAndIgnores) {
  const RunResult top = run_marbleton({"--help"});
  ASSERT_EQ(top.status, 0);
  auto all = options_in(top.out, "Options");
  const auto commands_only = options_in(top.out, "Options used only by the commands");
  ASSERT_FALSE(commands_only.empty()) << top.out;
  all.insert(commands_only.begin(), commands_only.end());

  // A run of each command that does its work (or fails the same way every time).
  const std::map<std::string, std::vector<std::string>> invocations = {
      {"lineage", {"q.sql"}},
      {"risk", {"q.sql"}},
      {"guard", {"q.sql"}},
      {"simulate", {"q.sql"}},
      {"tables", {"q.sql"}},
      {"explain", {"q.sql"}},
      {"pg-explain", {"--file", "plan.json"}},
      {"pg-explain-run", {"--file", "q.sql"}},
      {"analyze", {"."}},
      {"pr-review", {"--base", "HEAD"}},
      {"rules", {}},
      {"check", {"q.sql"}},
      {"config", {}},
      {"init", {}},
  };
  std::set<std::string> listed_commands;
  for (const auto& section : sections_of(top.out)) {
    if (section.title == "Commands") {
      for (const auto& row : rows_of(section)) {
        if (row.name != "help") {
          listed_commands.insert(row.name);
        }
      }
    }
  }
  std::set<std::string> known;
  for (const auto& [name, args] : invocations) {
    known.insert(name);
  }
  ASSERT_EQ(listed_commands, known) << "a new command needs a run here";

  TempDir stubs;
  write_script(stubs.path() / "psql", "echo 'psql: stand-in' >&2\nexit 2\n");
  auto run_in_fresh_dir = [&](const std::vector<std::string>& args) {
    TempDir dir;
    dir.write("q.sql", "select * from orders\n");
    dir.write("plan.json", "[{\"Plan\": {\"Node Type\": \"Seq Scan\", \"Total Cost\": 1}}]\n");
    RunOptions options;
    options.cwd = dir.path();
    options.path_prefix = {stubs.path()};
    options.env["DATABASE_URL"] = std::nullopt;
    RunResult result = run_marbleton(args, options);
    result.out = replaced(result.out, dir.path().string(), "DIR");
    result.err = replaced(result.err, dir.path().string(), "DIR");
    return result;
  };

  for (const auto& [command, arguments] : invocations) {
    SCOPED_TRACE(command);
    const std::string help = run_marbleton({"help", command}).out;
    const auto used = options_in(help, "Options");
    const auto ignored = options_in(help, std::string(kIgnoredHeading));
    std::vector<std::string> plain = {command};
    plain.insert(plain.end(), arguments.begin(), arguments.end());
    const RunResult baseline = run_in_fresh_dir(plain);
    for (const auto& [option, value] : all) {
      SCOPED_TRACE(option);
      std::vector<std::string> args = plain;
      args.push_back(option);
      if (value) {
        args.push_back(*value);
      }
      const RunResult result = run_in_fresh_dir(args);
      const bool refused = result.status == 2 && result.err.starts_with("error: ");
      const bool is_used = used.count(option) != 0;
      const bool is_ignored = ignored.count(option) != 0;
      EXPECT_FALSE(is_used && is_ignored);
      if (refused) {
        EXPECT_FALSE(is_used || is_ignored) << "help lists a refused option\n" << help;
        continue;
      }
      EXPECT_TRUE(is_used || is_ignored) << "help leaves out an accepted option\n" << help;
      if (is_ignored) {
        EXPECT_EQ(result.out, baseline.out);
        EXPECT_EQ(result.err, baseline.err);
        EXPECT_EQ(result.status, baseline.status);
      }
    }
  }
  // The case that looked as if it did something.
  const RunResult rules_help = run_marbleton({"help", "rules"});
  EXPECT_EQ(options_in(rules_help.out, "Options").count("--stats-file"), 0u);
  EXPECT_EQ(options_in(rules_help.out, std::string(kIgnoredHeading)).count("--stats-file"), 1u);
  EXPECT_EQ(options_in(rules_help.out, std::string(kIgnoredHeading)).count("--format"), 0u);
}

TEST(HelpEndToEnd, RulesListsTheCatalogueAsTextAndJson) {
  const RunResult text = run_marbleton({"rules"});
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  const RunResult json = run_marbleton({"rules", "--json"});
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(run_marbleton({"--json", "rules"}).out, json.out);

  const auto rules = nlohmann::ordered_json::parse(json.out);
  ASSERT_TRUE(rules.is_array());
  ASSERT_FALSE(rules.empty());
  const std::vector<std::string> keys = {"rule_id", "detects", "message", "why_it_matters",
                                         "suggestion"};
  std::vector<std::string> ids;
  for (const auto& rule : rules) {
    std::vector<std::string> order;
    for (const auto& [key, value] : rule.items()) {
      order.push_back(key);
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"rule_id", "severity", "points", "dialect", "analysis",
                                        "detects", "message", "why_it_matters", "suggestion"}));
    for (const auto& key : keys) {
      EXPECT_FALSE(rule.value(key, "").empty()) << rule.dump() << " " << key;
    }
    EXPECT_TRUE(rule["points"].is_number_unsigned()) << rule.dump();
    const std::string severity = rule.value("severity", "");
    EXPECT_TRUE(severity == "low" || severity == "medium" || severity == "high") << severity;
    ids.push_back(rule.value("rule_id", ""));
  }

  // The text form lists the same rules in the same order, one block each.
  std::vector<std::string> text_ids;
  for (const auto& line : lines_of(text.out)) {
    if (!line.empty() && line.front() != ' ') {
      text_ids.push_back(line);
    }
  }
  EXPECT_EQ(text_ids, ids);
  EXPECT_TRUE(text.out.starts_with(
      "SELECT_STAR\n"
      "  Severity: HIGH  Points: 2  Dialect: generic  Analysis: both\n"
      "  Detects: a bare * in a select list (SELECT *)\n"
      "  Message: SELECT *\n"
      "  Why it matters: Select star reads unnecessary columns and usually increases scan cost\n"
      "  What to do: Project only the columns you need\n"
      "\n"
      "WIDE_JOIN_GRAPH\n"))
      << text.out;
  EXPECT_NE(text.out.find("  Message: N joins\n"), std::string::npos);
}

}  // namespace
}  // namespace marbleton::testing
