#include "analyzer/catalogue.h"

namespace marbleton::analyzer {

const char* rule_dialect_name(Dialect dialect) {
  switch (dialect) {
    case Dialect::generic:
      return "generic";
    case Dialect::athena:
      return "athena";
    case Dialect::postgres:
      return "postgres";
  }
  return "generic";
}

const char* rule_analysis_name(RuleAnalysis analysis) {
  switch (analysis) {
    case RuleAnalysis::both:
      return "both";
    case RuleAnalysis::precise:
      return "precise";
  }
  return "both";
}

std::string catalogue_message(const RuleInfo& rule) {
  std::string out(rule.message);
  if (const auto at = out.find("{}"); at != std::string::npos) {
    out.replace(at, 2, "N");
  }
  return out;
}

std::string render_rule_catalogue_text(const std::vector<RuleInfo>& rules) {
  std::string out;
  for (const auto& rule : rules) {
    if (!out.empty()) {
      out += "\n";
    }
    out += std::string(rule.rule_id) + "\n";
    out += std::string("  Severity: ") + report::severity_label(rule.severity) +
           "  Points: " + std::to_string(rule.points) +
           "  Dialect: " + rule_dialect_name(rule.dialect) +
           "  Analysis: " + rule_analysis_name(rule.analysis) + "\n";
    out += "  Detects: " + std::string(rule.detects) + "\n";
    out += "  Message: " + catalogue_message(rule) + "\n";
    out += "  Why it matters: " + std::string(rule.why_it_matters) + "\n";
    out += "  What to do: " + std::string(rule.suggestion) + "\n";
  }
  return out;
}

nlohmann::ordered_json rule_catalogue_json(const std::vector<RuleInfo>& rules) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& rule : rules) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["rule_id"] = rule.rule_id;
    item["severity"] = report::severity_name(rule.severity);
    item["points"] = rule.points;
    item["dialect"] = rule_dialect_name(rule.dialect);
    item["analysis"] = rule_analysis_name(rule.analysis);
    item["detects"] = rule.detects;
    item["message"] = catalogue_message(rule);
    item["why_it_matters"] = rule.why_it_matters;
    item["suggestion"] = rule.suggestion;
    array.push_back(std::move(item));
  }
  return array;
}

}  // namespace marbleton::analyzer
