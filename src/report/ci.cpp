#include "report/ci.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "text/terminal.h"
#include "text/text.h"

namespace marbleton::report {

namespace {

constexpr std::string_view kFingerprintKey = "marbleton/v1";
constexpr std::string_view kSarifSchema =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";

// FNV-1a, 64 bits: stable across platforms and runs, which is all a fingerprint needs.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hex64(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// The byte offset of a 1-based line and character column; the end of the text when beyond it.
std::size_t offset_of(std::string_view text, Position position) {
  std::size_t line = 1;
  std::size_t column = 1;
  const std::size_t want_line = std::max<std::size_t>(position.line, 1);
  const std::size_t want_column = std::max<std::size_t>(position.column, 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) {
      continue;
    }
    if (line == want_line && column == want_column) {
      return i;
    }
    if (byte == '\n') {
      if (line == want_line) {
        return i;
      }
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return text.size();
}

// The statement holding byte `offset`: the text between the semicolons around it.
std::string_view statement_at(std::string_view sql, std::size_t offset) {
  offset = std::min(offset, sql.size());
  const std::size_t before = sql.substr(0, offset).rfind(';');
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  std::size_t end = sql.find(';', offset);
  if (end == std::string_view::npos) {
    end = sql.size();
  }
  return sql.substr(start, end - start);
}

// Percent-encodes every byte of a relative path but the unreserved characters and '/'.
std::string uri_path(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                       c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

// fnv1a over collapse_whitespace(text) (tokens joined by single spaces), without building it:
// a statement can be as large as the whole file.
std::uint64_t fnv1a_collapsed(std::uint64_t hash, std::string_view text) {
  bool any_word = false;
  for (auto word = text::next_word(text, 0); word.first < text.size();
       word = text::next_word(text, word.second)) {
    if (any_word) {
      hash = fnv1a(hash, " ");
    }
    any_word = true;
    hash = fnv1a(hash, text.substr(word.first, word.second - word.first));
  }
  return hash;
}

// Every location of a finding as the CI forms show it: a place not known is the first line.
std::vector<Position> shown_positions(const Finding& finding) {
  std::vector<Position> out = finding_locations(finding);
  if (out.empty()) {
    out.push_back({});
  }
  for (Position& at : out) {
    at = {std::max<std::size_t>(at.line, 1), std::max<std::size_t>(at.column, 1)};
  }
  return out;
}

// How each severity is named by the two CI formats: the SARIF result level and the GitHub
// workflow command.
struct CiLevel {
  const char* sarif;
  const char* github;
};

CiLevel ci_level(Severity severity) {
  switch (severity) {
    case Severity::high:
      return {"error", "error"};
    case Severity::medium:
      return {"warning", "warning"};
    case Severity::low:
      return {"note", "notice"};
    case Severity::unknown:
      break;
  }
  return {"none", "notice"};
}

}  // namespace

std::string location_fingerprint(const LocatedFinding& located, std::size_t k) {
  if (k < located.location_fingerprints.size()) {
    return located.location_fingerprints[k];
  }
  // Built without one per location: later ones told apart by their place in the list.
  return k == 0 ? located.fingerprint : located.fingerprint + "@" + std::to_string(k + 1);
}

std::string location_path(std::string_view path) {
  while (path.size() > 2 && path.substr(0, 2) == "./") {
    path.remove_prefix(2);
    while (!path.empty() && path.front() == '/') {
      path.remove_prefix(1);
    }
  }
  return std::string(path);
}

std::vector<LocatedFinding> locate_findings(std::string_view path, std::string_view sql,
                                            const std::vector<Finding>& findings,
                                            const StatementHash& statement_hash) {
  std::vector<LocatedFinding> out;
  out.reserve(findings.size());
  std::map<std::string, std::size_t> seen;
  std::map<std::string, std::size_t> seen_legacy;
  // Findings of one statement share its hash; each statement is read once.
  std::map<const char*, std::uint64_t> statement_hashes;
  const std::string shown = location_path(path);
  for (const Finding& finding : findings) {
    const std::string_view statement = statement_at(sql, offset_of(sql, finding.position));
    auto [cached, fresh] = statement_hashes.try_emplace(statement.data(), 0);
    if (fresh) {
      cached->second = fnv1a_collapsed(0xcbf29ce484222325ULL, statement);
    }
    std::uint64_t hash = cached->second;
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, shown);
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, finding.rule_id);
    std::string legacy = hex64(hash);
    if (const std::size_t repeat = ++seen_legacy[legacy]; repeat > 1) {
      legacy += "/" + std::to_string(repeat);
    }
    // Each location is fingerprinted by its own statement, so that a statement added to a file
    // brings its own fingerprint even for a rule another statement already breaks.
    std::vector<Position> at = finding_locations(finding);
    if (at.empty()) {
      at.push_back({1, 1});
    }
    std::vector<std::string> fingerprints;
    fingerprints.reserve(at.size());
    for (const Position& position : at) {
      std::uint64_t stable = statement_hash(position);
      stable = fnv1a(stable, std::string_view("\0", 1));
      stable = fnv1a(stable, shown);
      stable = fnv1a(stable, std::string_view("\0", 1));
      stable = fnv1a(stable, finding.rule_id);
      std::string fingerprint = hex64(stable);
      if (const std::size_t repeat = ++seen[fingerprint]; repeat > 1) {
        fingerprint += "/" + std::to_string(repeat);
      }
      fingerprints.push_back(std::move(fingerprint));
    }
    std::string first = fingerprints.front();
    out.push_back({shown, finding, std::move(first), std::move(legacy), std::move(fingerprints)});
  }
  return out;
}

const char* sarif_level(Severity severity) {
  return ci_level(severity).sarif;
}

std::vector<LocatedFinding> most_severe_first(std::vector<LocatedFinding> findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const LocatedFinding& a, const LocatedFinding& b) {
                     return severity_rank(a.finding.severity) > severity_rank(b.finding.severity);
                   });
  return findings;
}

KeptResults kept_results(const std::vector<std::string_view>& rules, std::size_t limit,
                         std::size_t per_rule) {
  KeptResults out;
  out.kept.assign(rules.size(), false);
  if (rules.size() <= limit) {
    out.kept.assign(rules.size(), true);
    out.per_rule = per_rule;
    return out;
  }
  std::map<std::string_view, std::size_t> counts;
  for (const std::string_view rule : rules) {
    ++counts[rule];
  }
  // The largest share up to `per_rule` that every rule can have within the limit: the reserved
  // results grow with the share, so the first share too large ends the search.
  const auto reserved = [&](std::size_t share) {
    std::size_t sum = 0;
    for (const auto& [rule, count] : counts) {
      sum += std::min(count, share);
    }
    return sum;
  };
  std::size_t low = 0;
  std::size_t high = per_rule;
  while (low < high) {
    const std::size_t mid = low + (high - low + 1) / 2;
    if (reserved(mid) <= limit) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  out.per_rule = low;
  std::size_t left = limit;
  std::map<std::string_view, std::size_t> taken;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (std::size_t& n = taken[rules[i]]; n < out.per_rule) {
      ++n;
      out.kept[i] = true;
      --left;
    }
  }
  for (std::size_t i = 0; i < rules.size() && left > 0; ++i) {
    if (!out.kept[i]) {
      out.kept[i] = true;
      --left;
    }
  }
  return out;
}

std::string write_sarif(const std::vector<LocatedFinding>& all_findings,
                        const std::vector<RuleDescriptor>& rules, std::string_view version,
                        std::size_t max_results, std::string_view policy_notice) {
  using nlohmann::ordered_json;
  ordered_json rule_list = ordered_json::array();
  std::map<std::string, std::size_t> rule_index;
  for (const RuleDescriptor& rule : rules) {
    rule_index.emplace(rule.id, rule_list.size());
    ordered_json entry = ordered_json::object();
    entry["id"] = rule.id;
    entry["shortDescription"] = {{"text", rule.short_description}};
    entry["fullDescription"] = {{"text", rule.full_description}};
    entry["help"] = {{"text", rule.help}};
    entry["defaultConfiguration"] = {{"level", sarif_level(rule.severity)}};
    rule_list.push_back(std::move(entry));
  }

  // Code scanning refuses the whole file beyond its limit, and the run says how many results
  // were dropped. The limit counts results, and a finding gives one result per location. Which
  // are kept: see `kept_results`.
  const std::vector<LocatedFinding> findings = most_severe_first(all_findings);
  std::vector<std::string_view> result_rules;
  for (const LocatedFinding& located : findings) {
    result_rules.insert(result_rules.end(), shown_positions(located.finding).size(),
                        located.finding.rule_id);
  }
  const std::size_t total = result_rules.size();
  const KeptResults selection = kept_results(result_rules, max_results);
  const std::size_t kept = std::min(total, max_results);
  const std::size_t left_out = total - kept;

  ordered_json results = ordered_json::array();
  std::size_t index = 0;
  for (const LocatedFinding& located : findings) {
    const Finding& finding = located.finding;
    // One result per location: code scanning shows each where it is.
    const std::vector<Position> positions = shown_positions(finding);
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (!selection.kept[index++]) {
        continue;
      }
      const Position& position = positions[k];
      ordered_json result = ordered_json::object();
      result["ruleId"] = finding.rule_id;
      if (auto it = rule_index.find(finding.rule_id); it != rule_index.end()) {
        result["ruleIndex"] = it->second;
      }
      result["level"] = sarif_level(finding.severity);
      std::string message = finding.message;
      if (!finding.why_it_matters.empty()) {
        message += " — " + finding.why_it_matters;
      }
      result["message"] = {{"text", message}};
      if (!located.path.empty()) {
        ordered_json artifact = ordered_json::object();
        if (located.path.front() == '/') {
          artifact["uri"] = "file://" + uri_path(located.path);
        } else {
          artifact["uri"] = uri_path(located.path);
          artifact["uriBaseId"] = "%SRCROOT%";
        }
        ordered_json physical = ordered_json::object();
        physical["artifactLocation"] = std::move(artifact);
        physical["region"] = {{"startLine", position.line}, {"startColumn", position.column}};
        result["locations"] = ordered_json::array({{{"physicalLocation", std::move(physical)}}});
      }
      // Code scanning tells results apart by their fingerprints: each location has its own.
      result["partialFingerprints"] = {
          {std::string(kFingerprintKey), location_fingerprint(located, k)}};
      results.push_back(std::move(result));
    }
  }

  ordered_json driver = ordered_json::object();
  driver["name"] = "marbleton";
  driver["version"] = version;
  driver["rules"] = std::move(rule_list);
  ordered_json run = ordered_json::object();
  run["tool"] = {{"driver", std::move(driver)}};
  ordered_json notifications = ordered_json::array();
  if (left_out > 0) {
    ordered_json notification = ordered_json::object();
    notification["descriptor"] = {{"id", "marbleton/results-left-out"}};
    notification["level"] = "warning";
    const std::string which = selection.per_rule == 0
                                  ? "the " + std::to_string(kept) + " most severe are kept"
                                  : "the first " + std::to_string(selection.per_rule) +
                                        " of every rule and then the most severe are kept";
    notification["message"] = {{"text", std::to_string(left_out) + " of " + std::to_string(total) +
                                            " results left out: code scanning accepts at most " +
                                            std::to_string(max_results) + " per run, so " + which}};
    notifications.push_back(std::move(notification));
  }
  if (!policy_notice.empty()) {
    ordered_json notification = ordered_json::object();
    notification["descriptor"] = {{"id", "marbleton/gate-policy"}};
    notification["level"] = "warning";
    notification["message"] = {{"text", policy_notice}};
    notifications.push_back(std::move(notification));
  }
  if (!notifications.empty()) {
    ordered_json invocation = ordered_json::object();
    invocation["executionSuccessful"] = true;
    invocation["toolExecutionNotifications"] = std::move(notifications);
    run["invocations"] = ordered_json::array({std::move(invocation)});
  }
  // The base the relative URIs resolve against. Its absolute place differs from one checkout to
  // the next, so it is left to the consumer (code scanning takes the checkout it uploads from).
  run["originalUriBaseIds"] = {
      {"%SRCROOT%",
       {{"description",
         {{"text",
           "The top of the repository (the directory holding .git), or the working "
           "directory outside a repository"}}}}}};
  run["columnKind"] = "unicodeCodePoints";
  run["results"] = std::move(results);
  ordered_json log = ordered_json::object();
  log["$schema"] = kSarifSchema;
  log["version"] = "2.1.0";
  log["runs"] = ordered_json::array({std::move(run)});
  return pretty_json(log);
}

std::string escape_command_data(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string escape_command_property(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : escape_command_data(text)) {
    switch (c) {
      case ':':
        out += "%3A";
        break;
      case ',':
        out += "%2C";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string render_github_commands(const std::vector<LocatedFinding>& findings) {
  std::string out;
  // The notice counts annotations, one per location, as the reader sees them listed.
  std::size_t counts[4] = {0, 0, 0, 0};
  std::size_t shown = 0;
  for (const LocatedFinding& located : most_severe_first(findings)) {
    const Finding& finding = located.finding;
    for (const Position& position : shown_positions(finding)) {
      ++counts[severity_rank(finding.severity)];
      ++shown;
      out += "::";
      out += ci_level(finding.severity).github;
      out += ' ';
      if (!located.path.empty()) {
        // A workflow command is text: a name that is not UTF-8 is written with "\xNN" escapes.
        out += "file=" + escape_command_property(text::escape_invalid_utf8(located.path)) +
               ",line=" + std::to_string(position.line) +
               ",col=" + std::to_string(position.column) + ",";
      }
      out += "title=" + escape_command_property(finding.rule_id) + "::";
      out += escape_command_data(finding.message + " — " + finding.why_it_matters);
      out += "\n";
    }
  }
  out += "::notice title=marbleton::" + std::to_string(shown) +
         " finding(s): " + std::to_string(counts[3]) + " HIGH, " + std::to_string(counts[2]) +
         " MEDIUM, " + std::to_string(counts[1]) + " LOW, " + std::to_string(counts[0]) +
         " UNKNOWN\n";
  return out;
}

std::string render_compact(const std::vector<LocatedFinding>& findings) {
  std::string out;
  for (const LocatedFinding& located : findings) {
    const Finding& finding = located.finding;
    // A line feed or a tab in a file name would split the line or shift its fields.
    const std::string path =
        located.path.empty() ? std::string("-")
                             : text::escape_line_controls(text::escape_invalid_utf8(located.path));
    // Line breaks and tabs become spaces before the escaping, so that a carriage return that
    // ended a line is escaped with the others rather than left before the space.
    std::string message = finding.message;
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::replace(message.begin(), message.end(), '\t', ' ');
    message = text::escape_terminal_controls(message);
    for (const Position& position : shown_positions(finding)) {
      out += path + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) +
             ": " + severity_label(finding.severity) + " " +
             text::escape_line_controls(finding.rule_id) + " " + message + "\n";
    }
  }
  return out;
}

std::string baseline_path(std::string_view location) {
  return text::escape_invalid_utf8(location);
}

BaselineEntry baseline_entry(const LocatedFinding& located) {
  return {baseline_path(located.path), located.finding.rule_id, located.fingerprint};
}

std::vector<BaselineEntry> baseline_entries(const LocatedFinding& located) {
  std::vector<BaselineEntry> out;
  const std::size_t count = std::max<std::size_t>(located.location_fingerprints.size(), 1);
  for (std::size_t k = 0; k < count; ++k) {
    out.push_back(
        {baseline_path(located.path), located.finding.rule_id, location_fingerprint(located, k)});
  }
  return out;
}

std::optional<LocatedFinding> baseline_remainder(const Baseline& baseline,
                                                 const LocatedFinding& located) {
  // The first baseline files recorded a finding by one fingerprint, of the statement at its
  // first location: that entry holds that location only, so that a statement appended later
  // which breaks the same rule is still new.
  const bool legacy_held = baseline.contains(BaselineEntry{
      baseline_path(located.path), located.finding.rule_id, located.legacy_fingerprint, 1});
  const std::vector<BaselineEntry> entries = baseline_entries(located);
  const std::vector<Position> positions = finding_locations(located.finding);
  LocatedFinding rest = located;
  rest.finding.locations.clear();
  rest.location_fingerprints.clear();
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (!(k == 0 && legacy_held) && !baseline.contains(entries[k])) {
      if (k < positions.size()) {
        rest.finding.locations.push_back(positions[k]);
      }
      rest.location_fingerprints.push_back(entries[k].fingerprint);
    }
  }
  if (rest.location_fingerprints.empty()) {
    return std::nullopt;
  }
  if (rest.location_fingerprints.size() == entries.size()) {
    return located;
  }
  rest.fingerprint = rest.location_fingerprints.front();
  if (!rest.finding.locations.empty()) {
    rest.finding.position = rest.finding.locations.front();
  }
  return rest;
}

bool baseline_holds(const Baseline& baseline, const LocatedFinding& located) {
  return !baseline_remainder(baseline, located);
}

std::string write_baseline(const std::vector<LocatedFinding>& findings) {
  Baseline entries;
  for (const LocatedFinding& located : findings) {
    for (BaselineEntry& entry : baseline_entries(located)) {
      entries.insert(std::move(entry));
    }
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const BaselineEntry& entry : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["path"] = entry.path;
    item["rule_id"] = entry.rule_id;
    item["fingerprint"] = entry.fingerprint;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 2;
  out["findings"] = std::move(list);
  return pretty_json(out);
}

Result<Baseline> parse_baseline(std::string_view text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    return fail("not valid JSON");
  }
  if (!document.is_object() || !document.contains("version") ||
      (document["version"] != nlohmann::json(1) && document["version"] != nlohmann::json(2))) {
    return fail("not a baseline: expected an object with \"version\": 2 (or 1)");
  }
  if (!document.contains("findings") || !document["findings"].is_array()) {
    return fail("not a baseline: \"findings\" must be an array");
  }
  const int version = document["version"].get<int>();
  Baseline baseline;
  std::size_t index = 0;
  for (const auto& item : document["findings"]) {
    const auto text_field = [&](const char* key) -> const nlohmann::json* {
      if (!item.is_object() || !item.contains(key) || !item[key].is_string()) {
        return nullptr;
      }
      return &item[key];
    };
    const auto* path = text_field("path");
    const auto* rule_id = text_field("rule_id");
    const auto* fingerprint = text_field("fingerprint");
    if (path == nullptr || rule_id == nullptr || fingerprint == nullptr) {
      return fail("not a baseline: entry " + std::to_string(index) +
                  " needs the texts \"path\", \"rule_id\" and \"fingerprint\"");
    }
    baseline.insert({path->get<std::string>(), rule_id->get<std::string>(),
                     fingerprint->get<std::string>(), version});
    ++index;
  }
  return baseline;
}

void drop_baseline_findings(SqlExplanation& explanation, const std::vector<LocatedFinding>& located,
                            const Baseline& baseline) {
  if (baseline.empty() || located.size() != explanation.findings.size()) {
    return;
  }
  const std::size_t before = explanation.findings.size();
  // A finding some of whose locations are new keeps only those.
  std::vector<bool> held(located.size(), false);
  for (std::size_t i = 0; i < located.size(); ++i) {
    if (auto rest = baseline_remainder(baseline, located[i])) {
      explanation.findings[i].position = rest->finding.position;
      explanation.findings[i].locations = rest->finding.locations;
    } else {
      held[i] = true;
    }
  }
  remove_findings(explanation.findings, explanation.anti_patterns,
                  [&](std::size_t i) { return held[i]; });
  if (explanation.findings.size() == before) {
    return;
  }
  if (is_static_count_summary(explanation.summary)) {
    explanation.summary = static_summary(explanation.findings.size());
    if (explanation.findings.empty()) {
      explanation.confidence = "high";
    }
  }
}

}  // namespace marbleton::report
