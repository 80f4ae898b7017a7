#include "cli/cli.h"

namespace marbleton::cli {

int risk_level_rank(RiskLevel level) {
  switch (level) {
    case RiskLevel::low:
      return 1;
    case RiskLevel::medium:
      return 2;
    case RiskLevel::high:
      return 3;
  }
  return 0;
}

const char* risk_level_label(RiskLevel level) {
  switch (level) {
    case RiskLevel::low:
      return "LOW";
    case RiskLevel::medium:
      return "MEDIUM";
    case RiskLevel::high:
      return "HIGH";
  }
  return "LOW";
}

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>&) {
  return Args{};
}

}  // namespace marbleton::cli
