#include "level/level.h"

namespace marbleton::level {

int rank(Level level) {
  switch (level) {
    case Level::low:
      return 1;
    case Level::medium:
      return 2;
    case Level::high:
      return 3;
    case Level::unknown:
      break;
  }
  return 0;
}

const char* name(Level level) {
  switch (level) {
    case Level::low:
      return "low";
    case Level::medium:
      return "medium";
    case Level::high:
      return "high";
    case Level::unknown:
      break;
  }
  return "unknown";
}

const char* label(Level level) {
  switch (level) {
    case Level::low:
      return "LOW";
    case Level::medium:
      return "MEDIUM";
    case Level::high:
      return "HIGH";
    case Level::unknown:
      break;
  }
  return "UNKNOWN";
}

std::optional<Level> parse(std::string_view lower_name) {
  for (const Level level : {Level::low, Level::medium, Level::high, Level::unknown}) {
    if (lower_name == name(level)) {
      return level;
    }
  }
  return std::nullopt;
}

std::optional<Level> parse_known(std::string_view lower_name) {
  const std::optional<Level> level = parse(lower_name);
  if (level == Level::unknown) {
    return std::nullopt;
  }
  return level;
}

}  // namespace marbleton::level
