#include "sys/environment.h"

#include <unistd.h>

#include <cstring>

extern char** environ;

namespace marbleton::sys {

EnvMap read_environment() {
  EnvMap env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) {
      continue;
    }
    env.emplace(std::string(text, eq), std::string(eq + 1));
  }
  return env;
}

std::optional<std::string> env_value(const EnvMap& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace marbleton::sys
