#include "config/config.h"

#include <gtest/gtest.h>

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

TEST(LoadConfig, ExplicitPathMustExistButDefaultNameIsOptional) {
  marbleton::testing::TempDir dir;
  auto missing = load_config((dir.path() / "nope.toml").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  auto path = dir.write("c.toml", "fail_on = \"low\"\n");
  auto loaded = load_config(path.string());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->fail_on, "low");

  auto not_utf8 = dir.write("bad.toml", "glob = \"\xFF\"\n");
  auto bad = load_config(not_utf8.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");

  auto directory = load_config(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory");
}

}  // namespace
}  // namespace marbleton::config
