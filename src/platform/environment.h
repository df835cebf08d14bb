#pragma once
// The process environment, read only: the programs never change their own
// environment (a change races with every library that reads it on another
// thread, and everything started later would inherit it). A child that needs
// more gets a copy of the whole of it, changed, as its explicit environment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::platform {

// Nothing when the variable is not set.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);

// Every variable as "NAME=value", in the order the process holds them.
std::vector<std::string> CurrentEnvironment();

}  // namespace lumbra::platform
