#include "report/records.h"

#include "text/terminal.h"
#include "text/text.h"

namespace marbleton::report {

std::string static_summary(std::size_t findings) {
  if (findings == 0) {
    return std::string(kStaticSummaryNone);
  }
  return std::string(kStaticSummaryStart) + std::to_string(findings) +
         std::string(kStaticSummaryEnd);
}

bool is_static_count_summary(std::string_view summary) {
  return summary.starts_with(kStaticSummaryStart) && summary.ends_with(kStaticSummaryEnd);
}

const Finding* worst_finding(const std::vector<Finding>& findings) {
  const Finding* worst = nullptr;
  for (const auto& finding : findings) {
    if (worst == nullptr || severity_rank(finding.severity) >= severity_rank(worst->severity)) {
      worst = &finding;
    }
  }
  return worst;
}

Severity worst_severity(const std::vector<Finding>& findings) {
  const Finding* worst = worst_finding(findings);
  return worst == nullptr ? Severity::unknown : worst->severity;
}

const char* verdict_label(Verdict verdict) {
  return verdict == Verdict::pass ? "PASS" : "FAIL";
}

std::string unknown_string() {
  return "unknown";
}

std::vector<Position> finding_locations(const Finding& finding) {
  if (!finding.locations.empty()) {
    return finding.locations;
  }
  if (finding.position.line == 0) {
    return {};
  }
  return {finding.position};
}

nlohmann::ordered_json finding_to_json(const Finding& finding) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rule_id"] = finding.rule_id;
  out["severity"] = severity_name(finding.severity);
  out["message"] = finding.message;
  out["why_it_matters"] = finding.why_it_matters;
  out["evidence"] = nlohmann::ordered_json::array();
  for (const auto& item : finding.evidence) {
    out["evidence"].push_back(item);
  }
  // Added after the keys readers already know, so that none of them moves.
  out["line"] = finding.position.line;
  out["column"] = finding.position.column;
  out["locations"] = nlohmann::ordered_json::array();
  for (const Position& at : finding_locations(finding)) {
    nlohmann::ordered_json location = nlohmann::ordered_json::object();
    location["line"] = at.line;
    location["column"] = at.column;
    out["locations"].push_back(std::move(location));
  }
  return out;
}

namespace {

nlohmann::ordered_json string_array(const std::vector<std::string>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    out.push_back(item);
  }
  return out;
}

void append_section(std::string& out, std::string_view heading,
                    const std::vector<std::string>& items) {
  if (items.empty()) {
    return;
  }
  out += "\n";
  out += heading;
  out += "\n";
  for (const auto& item : items) {
    out += " - " + item + "\n";
  }
}

}  // namespace

nlohmann::ordered_json explanation_to_json(const SqlExplanation& explanation) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["summary"] = explanation.summary;
  out["tables"] = string_array(explanation.tables);
  out["joins"] = string_array(explanation.joins);
  out["filters"] = string_array(explanation.filters);
  out["risks"] = string_array(explanation.risks);
  out["suggestions"] = string_array(explanation.suggestions);
  out["anti_patterns"] = string_array(explanation.anti_patterns);
  out["findings"] = nlohmann::ordered_json::array();
  for (const auto& finding : explanation.findings) {
    out["findings"].push_back(finding_to_json(finding));
  }
  out["estimated_cost_impact"] = explanation.estimated_cost_impact;
  out["confidence"] = explanation.confidence;
  return out;
}

// Invalid UTF-8 cannot reach here from our readers, but replacing beats throwing. Control
// characters the writer leaves as they are get "\u" escapes, so that the terminal escaping of the
// output finds nothing to change in a document and it stays JSON.
std::string pretty_json(const nlohmann::ordered_json& value) {
  return text::escape_json_controls(
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

std::string pretty_json(const nlohmann::json& value) {
  return text::escape_json_controls(
      value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string write_explanation_json(const SqlExplanation& explanation) {
  return pretty_json(explanation_to_json(explanation));
}

std::string render_explanation_text(const SqlExplanation& explanation) {
  std::string out;
  out += "\nSummary:\n" + explanation.summary + "\n\n";
  out += "Estimated Cost Impact: " + explanation.estimated_cost_impact + "\n";
  out += "Confidence: " + explanation.confidence + "\n";
  if (!explanation.tables.empty()) {
    out += "\nTables: " + text::join(explanation.tables, ", ") + "\n";
  }
  if (!explanation.findings.empty()) {
    out += "\nFindings:\n";
    for (const auto& finding : explanation.findings) {
      out += std::string(" - [") + severity_label(finding.severity) + "] " + finding.rule_id +
             ": " + finding.message + "\n";
      out += "   Why: " + finding.why_it_matters + "\n";
      if (!finding.evidence.empty()) {
        out += "   Evidence: " + text::join(finding.evidence, ", ") + "\n";
      }
    }
  } else {
    append_section(out, "Anti-Patterns:", explanation.anti_patterns);
  }
  append_section(out, "Joins:", explanation.joins);
  append_section(out, "Filters:", explanation.filters);
  append_section(out, "Risks:", explanation.risks);
  append_section(out, "Suggestions:", explanation.suggestions);
  return out;
}

}  // namespace marbleton::report
