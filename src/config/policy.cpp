#include "config/policy.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace marbleton::config {

namespace {

// Each key's direction, and why. A row says which change of the key makes the gate of a pull
// request stricter; only such a change is applied before the pull request is merged.
constexpr DirectionRow kDirectionTable[] = {
    // Another dialect runs other rules and reads the same text into other statements (dollar
    // quotes, backslashes): neither reading finds a superset of the other's findings.
    {"dialect", Judge::never},
    // The text heuristics and the lexer each find what the other misses.
    {"analysis", Judge::never},
    // The gate of the review without a subcommand and of check: a lower level fails on more
    // findings, a level where there was none adds a gate.
    {"fail_on", Judge::lower_level_tightens},
    // Chooses the files a directory review reads: another pattern can leave files out.
    {"glob", Judge::never},
    // Adds a suggestion to a report, never a finding: nothing a gate counts.
    {"suggest_limit_for_exploratory", Judge::never},
    // Whether the review without a subcommand asks a model: a model's findings are no promise
    // either way.
    {"static_only", Judge::never},
    // Whether the table is there changes only how an explanation's cost impact is written; the
    // controls inside are compared one by one.
    {"rules", Judge::container},
    {"rules.*", Judge::container},
    // false removes the rule's findings; true and absent keep them.
    {"rules.*.enabled", Judge::true_tightens},
    // Replaces the severity of the rule's findings, which the gates compare.
    {"rules.*.severity", Judge::higher_severity_tightens},
    // Each entry exempts a finding from every gate.
    {"baseline", Judge::fewer_entries_tightens},
    // Table sizes and partition columns: other figures move estimates and the partition rule
    // either way.
    {"stats_file", Judge::never},
};

std::vector<std::string_view> split_key(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

template <typename Parts>
const DirectionRow* row_for(const Parts& path) {
  for (const DirectionRow& row : kDirectionTable) {
    const std::vector<std::string_view> pattern = split_key(row.key);
    if (pattern.size() != path.size()) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < pattern.size() && same; ++i) {
      same = pattern[i] == "*" || pattern[i] == std::string_view(path[i]);
    }
    if (same) {
      return &row;
    }
  }
  return nullptr;
}

std::string join_key(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& part : path) {
    out += out.empty() ? "" : ".";
    out += part;
  }
  return out;
}

// A string as TOML writes it in basic form, every control character escaped, so that a value
// from a pull request stays on its line in every report.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", byte);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A value as the change lists show it: TOML's own notation, on one line (tables inline). Written
// here rather than by the library's formatter, which would bring the C library's floating-point
// functions into the program for numbers it never prints elsewhere.
std::string value_text(const toml::node& node) {
  if (const auto* text = node.as_string()) {
    return quoted_text(text->get());
  }
  if (const auto* flag = node.as_boolean()) {
    return flag->get() ? "true" : "false";
  }
  if (const auto* number = node.as_integer()) {
    return std::to_string(number->get());
  }
  char buffer[64];
  if (const auto* number = node.as_floating_point()) {
    // The shortest form that reads back as the same number.
    for (int digits = 1; digits <= 17; ++digits) {
      std::snprintf(buffer, sizeof buffer, "%.*g", digits, number->get());
      if (std::strtod(buffer, nullptr) == number->get()) {
        break;
      }
    }
    return buffer;
  }
  if (const auto* date = node.as_date()) {
    const toml::date& d = date->get();
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", unsigned{d.year}, unsigned{d.month},
                  unsigned{d.day});
    return buffer;
  }
  if (const auto* time = node.as_time()) {
    const toml::time& t = time->get();
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%09u", unsigned{t.hour},
                  unsigned{t.minute}, unsigned{t.second}, unsigned{t.nanosecond});
    return buffer;
  }
  if (const auto* moment = node.as_date_time()) {
    const toml::date_time& dt = moment->get();
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%09u",
                  unsigned{dt.date.year}, unsigned{dt.date.month}, unsigned{dt.date.day},
                  unsigned{dt.time.hour}, unsigned{dt.time.minute}, unsigned{dt.time.second},
                  unsigned{dt.time.nanosecond});
    std::string out = buffer;
    if (dt.offset) {
      std::snprintf(buffer, sizeof buffer, "%+03d:%02d", dt.offset->minutes / 60,
                    std::abs(dt.offset->minutes % 60));
      out += buffer;
    }
    return out;
  }
  std::string out;
  if (const auto* array = node.as_array()) {
    out = "[";
    for (const toml::node& item : *array) {
      out += out.size() > 1 ? ", " : "";
      out += value_text(item);
    }
    return out + "]";
  }
  if (const auto* table = node.as_table()) {
    out = "{";
    for (const auto& [key, item] : *table) {
      out += out.size() > 1 ? ", " : "";
      out += quoted_text(key.str()) + " = " + value_text(item);
    }
    return out + "}";
  }
  return "?";
}

struct Leaf {
  std::vector<std::string> path;
  const toml::node* node = nullptr;
};

// The keys the reader takes (those in `known`), by their dotted names; a container's keys stand
// for it.
void flatten(const toml::table& table, std::vector<std::string>& path, const KeyLines& known,
             std::map<std::string, Leaf>& out) {
  for (const auto& [key, node] : table) {
    path.emplace_back(key.str());
    const std::string name = join_key(path);
    if (known.contains(name)) {
      const DirectionRow* row = row_for(path);
      if (row != nullptr && row->judge == Judge::container && node.is_table()) {
        flatten(*node.as_table(), path, known, out);
      } else {
        out[name] = Leaf{path, &node};
      }
    }
    path.pop_back();
  }
}

struct ReadSide {
  TessalineConfig config;
  toml::table document;
  std::map<std::string, Leaf> leaves;
};

Result<ReadSide> read_side(std::optional<std::string_view> text) {
  ReadSide side;
  if (!text) {
    return side;
  }
  // check_config runs the reader's own checks before the library sees the text, so the second
  // parse below reads only a document the library has read without fault already.
  auto checked = check_config(*text, {});
  if (!checked) {
    return tl::unexpected(std::move(checked.error()));
  }
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  }
  try {
    side.document = toml::parse(body);
  } catch (const toml::parse_error& error) {
    return fail(std::string(error.description()));
  }
  side.config = std::move(checked->config);
  std::vector<std::string> path;
  flatten(side.document, path, checked->lines, side.leaves);
  return side;
}

const toml::node* node_of(const std::map<std::string, Leaf>& leaves, const std::string& key) {
  const auto found = leaves.find(key);
  return found == leaves.end() ? nullptr : found->second.node;
}

std::optional<level::Level> level_of(const toml::node* node) {
  if (node == nullptr || !node->is_string()) {
    return std::nullopt;
  }
  return level::parse_known(node->as_string()->get());
}

Direction judge_change(const DirectionRow* row, const std::vector<std::string>& path,
                       const toml::node* base, const toml::node* head,
                       const DefaultSeverity& defaults) {
  if (row == nullptr) {
    return Direction::neither;
  }
  switch (row->judge) {
    case Judge::lower_level_tightens: {
      const auto before = level_of(base);
      const auto after = level_of(head);
      if (before == after) {
        return Direction::neither;
      }
      return after && (!before || level::rank(*after) < level::rank(*before)) ? Direction::tightens
                                                                              : Direction::loosens;
    }
    case Judge::true_tightens: {
      auto value = [](const toml::node* node) {
        return node == nullptr || !node->is_boolean() || node->as_boolean()->get();
      };
      if (value(base) == value(head)) {
        return Direction::neither;
      }
      return value(head) ? Direction::tightens : Direction::loosens;
    }
    case Judge::higher_severity_tightens: {
      const auto before = level_of(base);
      const auto after = level_of(head);
      if (before == after) {
        return Direction::neither;
      }
      if (before && after) {
        return level::rank(*after) > level::rank(*before) ? Direction::tightens
                                                          : Direction::loosens;
      }
      // Without an override a finding keeps its own severity, at most the rule's (a rule the
      // catalogue does not know counts as high) and as low as LOW where a detector judges a
      // statement less sure to run.
      const std::string_view rule = path.size() > 1 ? std::string_view(path[1]) : "";
      const int top =
          level::rank(defaults ? defaults(rule).value_or(level::Level::high) : level::Level::high);
      if (!before) {
        return level::rank(*after) >= top ? Direction::tightens : Direction::loosens;
      }
      if (*before == level::Level::low) {
        return Direction::tightens;
      }
      return level::rank(*before) > top ? Direction::loosens : Direction::neither;
    }
    case Judge::never:
    case Judge::container:
    case Judge::fewer_entries_tightens:
      break;
  }
  return Direction::neither;
}

// Sets `key` of `into` as the head has it; only keys whose rows can tighten get here.
void apply_change(TessalineConfig& into, const TessalineConfig& head,
                  const std::vector<std::string>& path) {
  if (path.size() == 1 && path[0] == "fail_on") {
    into.fail_on = head.fail_on;
    return;
  }
  if (path.size() == 3 && path[0] == "rules") {
    const RuleControl* theirs = nullptr;
    if (head.rules) {
      if (const auto found = head.rules->find(path[1]); found != head.rules->end()) {
        theirs = &found->second;
      }
    }
    if (!into.rules) {
      into.rules.emplace();
    }
    RuleControl& ours = (*into.rules)[path[1]];
    if (path[2] == "enabled") {
      ours.enabled = theirs != nullptr ? theirs->enabled : std::nullopt;
    } else if (path[2] == "severity") {
      ours.severity = theirs != nullptr ? theirs->severity : std::nullopt;
    }
  }
}

}  // namespace

const char* direction_name(Direction direction) {
  switch (direction) {
    case Direction::tightens:
      return "tightens";
    case Direction::loosens:
      return "loosens";
    case Direction::neither:
      break;
  }
  return "neither";
}

const DirectionRow* direction_row(std::string_view key) {
  return row_for(split_key(key));
}

std::string describe_change(const PolicyChange& change) {
  std::string verdict = "held until merge";
  if (change.applied) {
    verdict = "tightens the gate, applied";
  } else if (change.direction == Direction::loosens) {
    verdict = "loosens the gate, held until merge";
  }
  return change.file + ": " + change.change + ": " + verdict;
}

std::vector<std::string> gate_policy_lines(const GatePolicy& policy) {
  std::vector<std::string> lines;
  if (policy.from_checkout) {
    lines.push_back(
        "--trust-head-config: the configuration, baseline and statistics file are read from the "
        "checkout, not from " +
        policy.base);
    return lines;
  }
  for (const PolicyChange& change : policy.changes) {
    lines.push_back(describe_change(change));
  }
  return lines;
}

std::string gate_policy_summary(const GatePolicy& policy) {
  if (policy.from_checkout) {
    return "Gate policy: from the checkout (--trust-head-config)";
  }
  const auto held = std::count_if(policy.changes.begin(), policy.changes.end(),
                                  [](const PolicyChange& change) { return !change.applied; });
  return "Gate policy: " + std::to_string(policy.changes.size()) + " change(s), " +
         std::to_string(held) + " held until merge";
}

Result<MergedConfig> merge_config_policy(std::optional<std::string_view> base,
                                         std::optional<std::string_view> head,
                                         const std::string& file, const DefaultSeverity& defaults) {
  auto before = read_side(base);
  if (!before) {
    return tl::unexpected(std::move(before.error()));
  }
  auto after = read_side(head);
  if (!after) {
    return tl::unexpected(std::move(after.error()));
  }
  MergedConfig merged;
  merged.config = before->config;
  std::set<std::string> keys;
  for (const auto* side : {&before->leaves, &after->leaves}) {
    for (const auto& entry : *side) {
      keys.insert(entry.first);
    }
  }
  for (const std::string& key : keys) {
    const toml::node* was = node_of(before->leaves, key);
    const toml::node* now = node_of(after->leaves, key);
    const std::string from = was != nullptr ? value_text(*was) : "unset";
    const std::string to = now != nullptr ? value_text(*now) : "unset";
    if (from == to) {
      continue;
    }
    const std::vector<std::string>& path =
        (was != nullptr ? before->leaves : after->leaves).at(key).path;
    PolicyChange change;
    change.file = file;
    change.change = key + ": " + from + " -> " + to;
    change.direction = judge_change(row_for(path), path, was, now, defaults);
    change.applied = change.direction == Direction::tightens;
    if (change.applied) {
      apply_change(merged.config, after->config, path);
    }
    merged.changes.push_back(std::move(change));
  }
  return merged;
}

Direction baseline_entry_direction(bool added) {
  const DirectionRow* row = direction_row("baseline");
  if (row == nullptr || row->judge != Judge::fewer_entries_tightens) {
    return Direction::neither;
  }
  return added ? Direction::loosens : Direction::tightens;
}

}  // namespace marbleton::config
