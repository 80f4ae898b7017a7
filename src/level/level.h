#pragma once

#include <optional>
#include <string_view>

// level/: the one scale of levels (a finding's severity, a risk threshold, a query's cost
// impact). Ground floor: includes nothing of ours. Its text is written and read here alone, so
// every module ranks and spells levels the same way.
namespace marbleton::level {

// Declared in this order (command-line choices rely on it); ranked by `rank`, where unknown
// ranks below low.
enum class Level { low, medium, high, unknown };

// unknown 0, low 1, medium 2, high 3.
int rank(Level level);
// "low", "medium", "high", "unknown".
const char* name(Level level);
// "LOW", "MEDIUM", "HIGH", "UNKNOWN".
const char* label(Level level);
// The level a lower-case name spells ("low", "medium", "high", "unknown"); nothing else is one.
std::optional<Level> parse(std::string_view lower_name);
// As `parse`, for the three levels a setting may name: "unknown" is no level there.
std::optional<Level> parse_known(std::string_view lower_name);

}  // namespace marbleton::level
