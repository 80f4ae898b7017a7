#include "config/policy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marbleton::config {
namespace {

// The catalogue as the cases need it: SELECT_STAR is a MEDIUM rule, anything else unknown.
std::optional<level::Level> defaults(std::string_view rule) {
  if (rule == "SELECT_STAR") {
    return level::Level::medium;
  }
  return std::nullopt;
}

// What of a configuration the gates read, on one line.
std::string summary(const TessalineConfig& config) {
  std::string out;
  auto add = [&](const std::string& key, const std::optional<std::string>& value) {
    if (value) {
      out += (out.empty() ? "" : " ") + key + "=" + *value;
    }
  };
  add("dialect", config.dialect);
  add("analysis", config.analysis);
  add("fail_on", config.fail_on);
  add("glob", config.glob);
  if (config.rules) {
    std::map<std::string, RuleControl> sorted(config.rules->begin(), config.rules->end());
    for (const auto& [rule, control] : sorted) {
      if (control.enabled) {
        add(rule + ".enabled", *control.enabled ? "true" : "false");
      }
      add(rule + ".severity", control.severity);
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::optional<std::string> base;
  std::optional<std::string> head;
  // Each change as the report describes it.
  std::vector<std::string> changes;
  // The configuration in force.
  std::string in_force;
};

TEST(MergeConfigPolicy, AppliesOnlyWhatTightensTheGate) {
  const std::vector<Case> cases = {
      {"a lower fail_on tightens",
       "fail_on = \"high\"\n",
       "fail_on = \"low\"\n",
       {"m.toml: fail_on: \"high\" -> \"low\": tightens the gate, applied"},
       "fail_on=low"},
      {"a higher fail_on loosens",
       "fail_on = \"low\"\n",
       "fail_on = \"high\"\n",
       {"m.toml: fail_on: \"low\" -> \"high\": loosens the gate, held until merge"},
       "fail_on=low"},
      {"a gate where there was none tightens",
       "",
       "fail_on = \"medium\"\n",
       {"m.toml: fail_on: unset -> \"medium\": tightens the gate, applied"},
       "fail_on=medium"},
      {"dropping the gate loosens",
       "fail_on = \"medium\"\n",
       "",
       {"m.toml: fail_on: \"medium\" -> unset: loosens the gate, held until merge"},
       "fail_on=medium"},
      {"a level in capitals is no gate either way",
       "fail_on = \"High\"\n",
       "",
       {"m.toml: fail_on: \"High\" -> unset: held until merge"},
       "fail_on=High"},
      {"disabling a rule loosens",
       "",
       "[rules.SELECT_STAR]\nenabled = false\n",
       {"m.toml: rules.SELECT_STAR.enabled: unset -> false: loosens the gate, held until merge"},
       ""},
      {"enabling a rule again tightens",
       "[rules.SELECT_STAR]\nenabled = false\n",
       "[rules.SELECT_STAR]\nenabled = true\n",
       {"m.toml: rules.SELECT_STAR.enabled: false -> true: tightens the gate, applied"},
       "SELECT_STAR.enabled=true"},
      {"removing a disabling control tightens",
       "[rules.SELECT_STAR]\nenabled = false\n",
       "",
       {"m.toml: rules.SELECT_STAR.enabled: false -> unset: tightens the gate, applied"},
       ""},
      {"true and absent mean the same",
       "[rules.SELECT_STAR]\nenabled = true\n",
       "[rules.SELECT_STAR]\n",
       {"m.toml: rules.SELECT_STAR.enabled: true -> unset: held until merge"},
       "SELECT_STAR.enabled=true"},
      {"a raised severity tightens, a lowered one loosens",
       "[rules.SELECT_STAR]\nseverity = \"low\"\n[rules.MISSING_WHERE]\nseverity = \"high\"\n",
       "[rules.SELECT_STAR]\nseverity = \"high\"\n[rules.MISSING_WHERE]\nseverity = \"low\"\n",
       {"m.toml: rules.MISSING_WHERE.severity: \"high\" -> \"low\": loosens the gate, held until "
        "merge",
        "m.toml: rules.SELECT_STAR.severity: \"low\" -> \"high\": tightens the gate, applied"},
       "MISSING_WHERE.severity=high SELECT_STAR.severity=high"},
      {"an override at the rule's own severity or above tightens",
       "",
       "[rules.SELECT_STAR]\nseverity = \"medium\"\n",
       {"m.toml: rules.SELECT_STAR.severity: unset -> \"medium\": tightens the gate, applied"},
       "SELECT_STAR.severity=medium"},
      {"an override below the rule's severity loosens",
       "",
       "[rules.SELECT_STAR]\nseverity = \"low\"\n",
       {"m.toml: rules.SELECT_STAR.severity: unset -> \"low\": loosens the gate, held until "
        "merge"},
       ""},
      {"an override of a rule the catalogue does not know counts against HIGH",
       "",
       "[rules.OTHER]\nseverity = \"medium\"\n",
       {"m.toml: rules.OTHER.severity: unset -> \"medium\": loosens the gate, held until merge"},
       ""},
      {"dropping an override above the rule's severity loosens",
       "[rules.SELECT_STAR]\nseverity = \"high\"\n",
       "",
       {"m.toml: rules.SELECT_STAR.severity: \"high\" -> unset: loosens the gate, held until "
        "merge"},
       "SELECT_STAR.severity=high"},
      {"dropping a LOW override tightens",
       "[rules.SELECT_STAR]\nseverity = \"low\"\n",
       "",
       {"m.toml: rules.SELECT_STAR.severity: \"low\" -> unset: tightens the gate, applied"},
       ""},
      {"an override at the rule's own severity says nothing sure when dropped",
       "[rules.SELECT_STAR]\nseverity = \"medium\"\n",
       "",
       {"m.toml: rules.SELECT_STAR.severity: \"medium\" -> unset: held until merge"},
       "SELECT_STAR.severity=medium"},
      {"the dialect and the analysis wait, whichever way they change",
       "dialect = \"postgres\"\n",
       "analysis = \"precise\"\ndialect = \"athena\"\n",
       {"m.toml: analysis: unset -> \"precise\": held until merge",
        "m.toml: dialect: \"postgres\" -> \"athena\": held until merge"},
       "dialect=postgres"},
      {"glob, static_only and suggest_limit_for_exploratory wait",
       "glob = \"*.sql\"\n",
       "glob = \"*.q\"\nstatic_only = true\nsuggest_limit_for_exploratory = false\n",
       {"m.toml: glob: \"*.sql\" -> \"*.q\": held until merge",
        "m.toml: static_only: unset -> true: held until merge",
        "m.toml: suggest_limit_for_exploratory: unset -> false: held until merge"},
       "glob=*.sql"},
      {"comments and keys the reader ignores are no change",
       "# old\ndialect = \"postgres\"\n",
       "# new\ndialect = \"postgres\"\nfail-on = \"high\"\n[rules.SELECT_STAR]\nnote = \"x\"\n",
       {},
       "dialect=postgres"},
      {"a file the base does not have: only its tightenings apply",
       std::nullopt,
       "fail_on = \"high\"\n[rules.SELECT_STAR]\nenabled = false\n",
       {"m.toml: fail_on: unset -> \"high\": tightens the gate, applied",
        "m.toml: rules.SELECT_STAR.enabled: unset -> false: loosens the gate, held until merge"},
       "fail_on=high"},
      {"a file the head removed: the base's stays, less what removing it tightens",
       "dialect = \"postgres\"\n[rules.SELECT_STAR]\nenabled = false\n",
       std::nullopt,
       {"m.toml: dialect: \"postgres\" -> unset: held until merge",
        "m.toml: rules.SELECT_STAR.enabled: false -> unset: tightens the gate, applied"},
       "dialect=postgres"},
      {"a value from the pull request stays on one line",
       "",
       "glob = \"a\\nb\"\n",
       {"m.toml: glob: unset -> \"a\\u000Ab\": held until merge"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> base;
    std::optional<std::string_view> head;
    if (c.base) {
      base = *c.base;
    }
    if (c.head) {
      head = *c.head;
    }
    auto merged = merge_config_policy(base, head, "m.toml", defaults);
    ASSERT_TRUE(merged) << merged.error().message;
    std::vector<std::string> described;
    for (const PolicyChange& change : merged->changes) {
      described.push_back(describe_change(change));
      EXPECT_EQ(change.applied, change.direction == Direction::tightens);
    }
    EXPECT_EQ(described, c.changes);
    EXPECT_EQ(summary(merged->config), c.in_force);
  }
}

TEST(MergeConfigPolicy, FailsAsTheReaderDoesForEitherText) {
  for (const auto& [base, head] : {std::pair{"dialect = 1\n", ""}, std::pair{"", "[rules\n"}}) {
    SCOPED_TRACE(std::string(base) + "|" + head);
    auto merged =
        merge_config_policy(std::string_view(base), std::string_view(head), "m.toml", defaults);
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().message.starts_with("TOML parse error at line 1"))
        << merged.error().message;
  }
}

TEST(DirectionTable, JudgesTheBaselineAndTheStatisticsFile) {
  EXPECT_EQ(baseline_entry_direction(true), Direction::loosens);
  EXPECT_EQ(baseline_entry_direction(false), Direction::tightens);
  ASSERT_NE(direction_row("stats_file"), nullptr);
  EXPECT_EQ(direction_row("stats_file")->judge, Judge::never);
  ASSERT_NE(direction_row("rules.ANY_RULE.enabled"), nullptr);
  EXPECT_EQ(direction_row("rules.ANY_RULE.enabled")->judge, Judge::true_tightens);
  // A key with no row waits until merge, like a key of a later version.
  EXPECT_EQ(direction_row("psql_timeout_seconds_unknown"), nullptr);
  // Every key the reader takes has its row.
  for (const char* key :
       {"dialect", "analysis", "fail_on", "glob", "suggest_limit_for_exploratory", "static_only",
        "rules", "rules.X", "rules.X.enabled", "rules.X.severity"}) {
    EXPECT_NE(direction_row(key), nullptr) << key;
  }
}

TEST(GatePolicyLines, SayWhatTheReportSays) {
  GatePolicy policy;
  policy.base = "origin/main";
  EXPECT_TRUE(policy.empty());
  EXPECT_TRUE(gate_policy_lines(policy).empty());
  policy.changes.push_back({"b.json", "2 recorded finding(s) added", Direction::loosens, false});
  policy.changes.push_back({"b.json", "1 recorded finding(s) removed", Direction::tightens, true});
  EXPECT_EQ(gate_policy_lines(policy),
            (std::vector<std::string>{
                "b.json: 2 recorded finding(s) added: loosens the gate, held until merge",
                "b.json: 1 recorded finding(s) removed: tightens the gate, applied"}));
  EXPECT_EQ(gate_policy_summary(policy), "Gate policy: 2 change(s), 1 held until merge");
  policy.from_checkout = true;
  EXPECT_EQ(gate_policy_lines(policy),
            (std::vector<std::string>{"--trust-head-config: the configuration, baseline and "
                                      "statistics file are read from the checkout, not from "
                                      "origin/main"}));
  EXPECT_EQ(gate_policy_summary(policy), "Gate policy: from the checkout (--trust-head-config)");
}

}  // namespace
}  // namespace marbleton::config
