#pragma once

#include <cstdint>
#include <filesystem>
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

// This process's user's home directory: $HOME when it is set to an absolute path, else the
// user database's entry for the effective user; none when neither says.
std::optional<std::filesystem::path> home_directory();

// The effective user id of this process.
std::uint32_t effective_user();

}  // namespace marbleton::sys
