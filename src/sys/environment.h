#pragma once

#include <map>
#include <optional>
#include <string>

namespace marbleton::sys {

// The process environment, read once by the driver and passed down.
using EnvMap = std::map<std::string, std::string>;

// Snapshot of the current process environment.
EnvMap read_environment();

// The variable's value, or nothing when unset.
std::optional<std::string> env_value(const EnvMap& env, const std::string& name);

}  // namespace marbleton::sys
