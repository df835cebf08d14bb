/*
 * Reads the process environment: one variable through getenv, or a copy of every environ entry in
 * order.
 */
#include <cstdlib>

#include "platform/environment.h"

extern char** environ;

namespace lumbra::platform {

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> entries;
    // A null environ gives an empty list; otherwise copying stops at the terminating null entry.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace lumbra::platform
