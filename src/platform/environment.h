#pragma once
// The process environment: reading and changing variables that children
// started later inherit, and a copy of the whole of it for a child started
// with an explicit environment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::platform {

// Nothing when the variable is not set.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);

// Sets (or replaces) the variable in this process. False for a name the
// system refuses (empty or holding '=').
bool SetEnvironmentVariable(std::string_view name, std::string_view value);

// Every variable as "NAME=value", in the order the process holds them.
std::vector<std::string> CurrentEnvironment();

}  // namespace lumbra::platform
