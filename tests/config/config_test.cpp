#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"

namespace marbleton::config {
namespace {

TEST(ParseConfig, ReadsEveryKnownKeyAndIgnoresOthers) {
  auto config = parse_config(
      "\xEF\xBB\xBF"
      "dialect = \"athena\"\nfail_on = \"High\"\nglob = \"*.q\"\n"
      "suggest_limit_for_exploratory = false\nstatic_only = true\nowner = \"data\"\n"
      "[rules.SELECT_STAR]\nenabled = false\nseverity = \"low\"\ndescription = \"x\"\n"
      "[rules.MISSING_WHERE]\n");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->dialect, "athena");
  EXPECT_EQ(config->fail_on, "High");
  EXPECT_EQ(config->glob, "*.q");
  EXPECT_EQ(config->suggest_limit_for_exploratory, false);
  EXPECT_EQ(config->static_only, true);
  ASSERT_TRUE(config->rules);
  ASSERT_EQ(config->rules->size(), 2u);
  EXPECT_EQ(config->rules->at("SELECT_STAR").enabled, false);
  EXPECT_EQ(config->rules->at("SELECT_STAR").severity, "low");
  EXPECT_FALSE(config->rules->at("MISSING_WHERE").enabled);
  EXPECT_FALSE(config->rules->at("MISSING_WHERE").severity);
}

TEST(ParseConfig, EmptyDocumentLeavesEverythingAbsent) {
  for (const char* text : {"", "other = 1\n", "# comment only\n"}) {
    SCOPED_TRACE(text);
    auto config = parse_config(text);
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->dialect || config->fail_on || config->glob ||
                 config->suggest_limit_for_exploratory || config->static_only || config->rules);
  }
  auto empty_rules = parse_config("[rules]\n");
  ASSERT_TRUE(empty_rules);
  ASSERT_TRUE(empty_rules->rules);
  EXPECT_TRUE(empty_rules->rules->empty());
}

TEST(ParseConfig, ErrorsPointAtTheOffendingValue) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"static_only = \"true\"\n",
       "TOML parse error at line 1, column 15\n  |\n1 | static_only = \"true\"\n"
       "  |               ^^^^^^\ninvalid type: string \"true\", expected a boolean"},
      {"dialect = 5\n",
       "TOML parse error at line 1, column 11\n  |\n1 | dialect = 5\n  |           ^\n"
       "invalid type: integer `5`, expected a string"},
      {"[rules]\nSELECT_STAR = true\n",
       "TOML parse error at line 2, column 15\n  |\n2 | SELECT_STAR = true\n"
       "  |               ^^^^\ninvalid type: boolean `true`, expected struct RuleControl"},
      {"[rules.X]\nseverity = 3\n",
       "TOML parse error at line 2, column 12\n  |\n2 | severity = 3\n  |            ^\n"
       "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = parse_config(c.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, c.message);
  }
}

TEST(ParseConfig, InvalidTomlAndDuplicateKeysFail) {
  for (const char* text : {"a = [\n", "fail_on = \"low\"\nfail_on = \"high\"\n", "= 1\n",
                           "[rules.X]\nenabled = true\nenabled = false\n"}) {
    SCOPED_TRACE(text);
    auto config = parse_config(text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message.rfind("TOML parse error at line ", 0), 0u)
        << config.error().message;
  }
}

std::string dotted(std::size_t parts) {
  std::string key = "a";
  for (std::size_t i = 1; i < parts; ++i) {
    key += ".a";
  }
  return key;
}

std::string nested_inline_tables(std::size_t levels) {
  std::string text = "x = ";
  for (std::size_t i = 1; i < levels; ++i) {
    text += "{ a = ";
  }
  text += "1";
  for (std::size_t i = 1; i < levels; ++i) {
    text += " }";
  }
  return text + "\n";
}

// The TOML library nests a table per key part and recurses over them; deep keys are refused
// before it runs instead of overflowing the stack.
TEST(ParseConfig, KeysNestingTablesTooDeepAreRefused) {
  struct Case {
    std::string name;
    std::string text;
    std::string position;  // the first line of the error; empty when the text is accepted
  };
  const std::string strings_with_dots = "\"" + dotted(5000) + "\" = '" + dotted(5000) +
                                        "'\nb = \"\"\"\n" + dotted(5000) + "\"\"\" # " +
                                        dotted(500) + "\n";
  const Case cases[] = {
      {"a dotted key of 50,000 parts", dotted(50000) + " = 1\n",
       "TOML parse error at line 1, column 1"},
      {"a table header", "glob = \"*.sql\"\n[" + dotted(129) + "]\n",
       "TOML parse error at line 2, column 1"},
      {"an array-of-tables header", "[[" + dotted(200) + "]]\n",
       "TOML parse error at line 1, column 1"},
      {"a key below a deep header", "[" + dotted(100) + "]\nok = 1\n  " + dotted(29) + " = 1\n",
       "TOML parse error at line 3, column 3"},
      {"nested inline tables", nested_inline_tables(129),
       "TOML parse error at line 1, column " + std::to_string(7 + 127 * 6)},
      {"an inline table in an array", "a = [1, [{ " + dotted(128) + " = 2 }]]\n",
       "TOML parse error at line 1, column 12"},
      {"the deepest key allowed", dotted(128) + " = 1\n", ""},
      {"the deepest header and key allowed", "[" + dotted(100) + "]\n" + dotted(28) + " = 1\n", ""},
      {"the deepest inline tables allowed", nested_inline_tables(128), ""},
      {"dots inside strings and comments", strings_with_dots, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_config(c.text);
    if (c.position.empty()) {
      EXPECT_TRUE(config) << config.error().message;
      continue;
    }
    ASSERT_FALSE(config);
    const std::string& message = config.error().message;
    EXPECT_EQ(message.substr(0, message.find('\n')), c.position);
    EXPECT_TRUE(message.ends_with("\nkey nests tables deeper than 128 levels")) << message;
  }
}

// TOML allows other characters only in strings and comments; some of them, where a key or value
// should be, would send the TOML library down an unreachable branch.
TEST(ParseConfig, NonAsciiOutsideStringsAndCommentsIsRefused) {
  for (const std::string text : {"d\xD2\x97"
                                 "ey = 1\n",
                                 "x = 1 \xC2\xA1\n", "[t\xC3\xA9]\n"}) {
    SCOPED_TRACE(text);
    auto config = parse_config(text);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message.find(
                  "characters outside US-ASCII are allowed only in strings and comments"),
              std::string::npos)
        << config.error().message;
  }
  auto error = parse_config(
                   "dialect = \"athena\"\nd\xD2\x97"
                   "ey = 1\n")
                   .error()
                   .message;
  EXPECT_EQ(error.substr(0, error.find('\n')), "TOML parse error at line 2, column 2");
  for (const std::string text :
       {"# caf\xC3\xA9\nglob = \"*.s\xD2\x97l\"\n", "glob = '\xD2\x97' # \xD2\x97\n",
        "glob = \"\"\"\n\xD2\x97\\\"\"\"\"\n", "glob = \"a\\\"\xD2\x97\"\n"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_config(text)) << parse_config(text).error().message;
  }
}

TEST(LoadConfig, ExplicitPathMustExistAndErrorsNameTheFile) {
  marbleton::testing::TempDir dir;
  const std::string nope = (dir.path() / "nope.toml").string();
  auto missing = load_config(nope, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to read " + nope + ": No such file or directory");

  auto path = dir.write("c.toml", "fail_on = \"low\"\n");
  auto loaded = load_config(path.string(), {});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config.fail_on, "low");
  EXPECT_EQ(loaded->path, path.string());
  EXPECT_EQ(loaded->lines.at("fail_on"), 1u);

  auto not_utf8 = dir.write("bad.toml", "glob = \"\xFF\"\n");
  auto bad = load_config(not_utf8.string(), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "failed to read " + not_utf8.string() + ": stream did not contain valid UTF-8");

  auto directory = load_config(dir.path().string(), {});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message,
            "failed to read " + dir.path().string() + ": Is a directory");

  auto broken = dir.write("broken.toml", "static_only = 1\n");
  auto parse = load_config(broken.string(), {});
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().message.starts_with("failed to parse " + broken.string() +
                                                ": TOML parse error at line 1, column 15\n"))
      << parse.error().message;
}

// The search itself, against a made-up tree: which directories hold what.
TEST(FindConfigFile, NearestFileUpToTheRepositoryTopOrTheRoot) {
  struct Case {
    std::string name;
    std::string start;
    std::set<std::string> entries;
    std::optional<std::string> directory;
    std::size_t levels_up = 0;
  };
  const Case cases[] = {
      {"in the working directory", "/r/a", {"/r/a/marbleton.toml", "/r/marbleton.toml"}, "/r/a", 0},
      {"at the repository top", "/r/a/b", {"/r/.git", "/r/marbleton.toml"}, "/r", 2},
      {"the nearest wins",
       "/r/a/b",
       {"/r/a/marbleton.toml", "/r/marbleton.toml", "/r/.git"},
       "/r/a",
       1},
      {"not above the repository top", "/r/a", {"/r/.git", "/marbleton.toml"}, std::nullopt, 0},
      {"a nested repository is its own top",
       "/r/sub/x",
       {"/r/sub/.git", "/r/.git", "/r/marbleton.toml"},
       std::nullopt,
       0},
      {"outside a repository, up to the root", "/x/y", {"/marbleton.toml"}, "/", 2},
      {"none at all", "/x/y", {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> probed;
    const auto found = find_config_file(c.start, [&](const std::filesystem::path& path) {
      probed.push_back(path.string());
      return c.entries.count(path.string()) != 0;
    });
    ASSERT_EQ(found.has_value(), c.directory.has_value());
    if (found) {
      EXPECT_EQ(found->directory.string(), *c.directory);
      EXPECT_EQ(found->levels_up, c.levels_up);
    }
  }
}

// The search with who may have written each file, against a made-up tree. Outside a repository
// only a file that no one but the user (or root) could have written is read, the others are
// told about, nearest first, and the climb ends at the home directory; inside one, as found.
TEST(DiscoverConfig, OutsideARepositoryOnlyTheUsersOwnFilesUpToHome) {
  constexpr std::uint32_t kUser = 1000;
  constexpr std::uint32_t kOther = 1001;
  struct Entry {
    std::uint32_t file_owner = kUser;
    std::uint32_t file_mode = 0644;
    std::uint32_t directory_owner = kUser;
    std::uint32_t directory_mode = 0755;
  };
  struct Case {
    std::string name;
    std::string start;
    std::optional<std::string> home;
    std::map<std::string, Entry> gits;   // ".git" entries, by directory
    std::map<std::string, Entry> files;  // by directory
    std::optional<std::string> directory;
    std::vector<std::string> refused;  // the reason of each notice, nearest first
  };
  const Case cases[] = {
      {"the user's file", "/w/a", std::nullopt, {}, {{"/w/a", {}}}, "/w/a", {}},
      {"root's file", "/w/a", std::nullopt, {}, {{"/", {0, 0644, 0, 0755}}}, "/", {}},
      {"another user's file, then the user's above",
       "/w/a",
       std::nullopt,
       {},
       {{"/w/a", {kOther, 0644, kUser, 0755}}, {"/w", {}}},
       "/w",
       {"it is owned by another user (uid 1001)"}},
      {"a file group members may write",
       "/w",
       std::nullopt,
       {},
       {{"/w", {kUser, 0664, kUser, 0755}}},
       std::nullopt,
       {"other users can write to it"}},
      {"a sticky world-writable directory",
       "/tmp/x",
       std::nullopt,
       {},
       {{"/tmp", {kUser, 0644, 0, 01777}}},
       std::nullopt,
       {"other users can write to the directory it lies in, /tmp"}},
      {"a directory of another user's",
       "/shared/x",
       std::nullopt,
       {},
       {{"/shared", {kUser, 0644, kOther, 0755}}},
       std::nullopt,
       {"the directory it lies in, /shared, is owned by another user (uid 1001)"}},
      {"home ends the climb", "/h/u/p", "/h/u", {}, {{"/h", {}}}, std::nullopt, {}},
      {"home itself is searched", "/h/u/p", "/h/u", {}, {{"/h/u", {}}, {"/h", {}}}, "/h/u", {}},
      {"a home elsewhere does not stop the climb", "/w/a", "/h/u", {}, {{"/", {}}}, "/", {}},
      {"inside a repository, as found",
       "/r/a",
       "/r/a",
       {{"/r", {}}},
       {{"/r", {kOther, 0666, kOther, 0777}}},
       "/r",
       {}},
      // A checkout made by another user, as CI containers often have it.
      {"inside another user's checkout",
       "/r/a",
       std::nullopt,
       {{"/r", {kOther, 0755, kOther, 0755}}},
       {{"/r", {kOther, 0644, kOther, 0755}}},
       "/r",
       {}},
      {"another user's .git in a world-writable directory makes no repository",
       "/tmp/x",
       std::nullopt,
       {{"/tmp", {kOther, 0755, 0, 01777}}},
       {{"/tmp", {kOther, 0644, 0, 01777}}},
       std::nullopt,
       {"it is owned by another user (uid 1001)"}},
      {"nor does it end a repository around it",
       "/r/tmp/x",
       std::nullopt,
       {{"/r/tmp", {kOther, 0755, kUser, 0777}}, {"/r", {}}},
       {{"/r/tmp", {kOther, 0644, kUser, 0777}}, {"/r", {}}},
       "/r/tmp",
       {}},
      {"the user's own .git in a world-writable directory",
       "/tmp/x",
       std::nullopt,
       {{"/tmp", {kUser, 0755, 0, 01777}}},
       {{"/tmp", {kOther, 0644, 0, 01777}}},
       "/tmp",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DiscoveryPlace place{c.start, c.home, kUser};
    auto exists = [&](const std::filesystem::path& path) {
      if (path.filename() == ".git") {
        return c.gits.count(path.parent_path().string()) != 0;
      }
      return c.files.count(path.parent_path().string()) != 0;
    };
    auto placement = [&](const FoundConfig& found) -> Result<Placement> {
      const Entry& entry = c.files.at(found.directory.string());
      return Placement{found.directory, entry.file_owner, entry.file_mode, entry.directory_owner,
                       entry.directory_mode};
    };
    auto marker = [&](const std::filesystem::path& path) -> std::optional<Placement> {
      const Entry& entry = c.gits.at(path.parent_path().string());
      return Placement{path.parent_path(), entry.file_owner, entry.file_mode, entry.directory_owner,
                       entry.directory_mode};
    };
    auto discovery = discover_config(place, exists, placement, marker);
    ASSERT_TRUE(discovery) << discovery.error().message;
    ASSERT_EQ(discovery->found.has_value(), c.directory.has_value());
    if (c.directory) {
      EXPECT_EQ(discovery->found->directory.string(), *c.directory);
    }
    std::vector<std::string> refused;
    for (const auto& notice : discovery->notices) {
      const std::size_t from = notice.find(": ", std::string("warning: ignoring ").size()) + 2;
      refused.push_back(notice.substr(from, notice.find("; outside a git") - from));
    }
    EXPECT_EQ(refused, c.refused);
  }
}

TEST(CheckConfig, EachProblemIsOneWarningOnItsLine) {
  const std::string_view ids[] = {"SELECT_STAR", "MISSING_WHERE"};
  auto checked = check_config(
      "fail-on = \"high\"\n"
      "fail_on = \"HIGH\"\n"
      "dialect = \"Athena\"\n"
      "analysis = \"quick\"\n"
      "owner = \"data\"\n"
      "[rules.SELECT_STRA]\n"
      "enable = false\n"
      "severity = \"critical\"\n"
      "[rules.select_star]\n"
      "[rules.NO_SUCH]\n"
      "[rules.MISSING_WHERE]\n"
      "enabled = false\n"
      "severity = \"low\"\n",
      ids);
  ASSERT_TRUE(checked) << checked.error().message;
  std::vector<std::string> shown;
  for (const auto& warning : checked->warnings) {
    shown.push_back(std::to_string(warning.line) + ": " + warning.message);
  }
  EXPECT_EQ(
      shown,
      (std::vector<std::string>{
          "1: fail-on: unknown key; did you mean fail_on?",
          "2: fail_on: unknown value \"HIGH\" has no effect; accepted values: low, medium, "
          "high; did you mean high?",
          "3: dialect: unknown value \"Athena\" has no effect; accepted values: generic, "
          "athena, postgres; did you mean athena?",
          "4: analysis: unknown value \"quick\" has no effect; accepted values: text, precise",
          "5: owner: unknown key; accepted keys: dialect, analysis, fail_on, glob, "
          "suggest_limit_for_exploratory, static_only, rules, psql_timeout_seconds",
          "6: rules.SELECT_STRA: unknown rule id; did you mean SELECT_STAR?",
          "7: rules.SELECT_STRA.enable: unknown key; did you mean enabled?",
          "8: rules.SELECT_STRA.severity: unknown value \"critical\" has no effect; accepted "
          "values: low, medium, high",
          "9: rules.select_star: unknown rule id; did you mean SELECT_STAR?",
          "10: rules.NO_SUCH: unknown rule id; `marbleton rules` lists the rule ids",
      }));
  // The values keep their meaning: as if absent where unknown.
  EXPECT_EQ(checked->config.fail_on, "HIGH");
  EXPECT_EQ(checked->config.dialect, "Athena");
  EXPECT_EQ(checked->lines.at("rules.MISSING_WHERE.severity"), 13u);

  auto clean = check_config("fail_on = \"high\"\n[rules.SELECT_STAR]\nenabled = false\n", ids);
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->warnings.empty());
}

TEST(ClosestMatch, Cases) {
  const std::string_view keys[] = {"fail_on", "glob", "static_only"};
  EXPECT_EQ(closest_match("fail-on", keys), "fail_on");
  EXPECT_EQ(closest_match("FAIL_ON", keys), "fail_on");
  EXPECT_EQ(closest_match("failon", keys), "fail_on");
  EXPECT_EQ(closest_match("glb", keys), "glob");
  EXPECT_EQ(closest_match("owner", keys), std::nullopt);
  EXPECT_EQ(closest_match("", keys), std::nullopt);
}

}  // namespace
}  // namespace marbleton::config
