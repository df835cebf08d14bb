#pragma once
// Switching the profile in use: the gateway runs one profile's files at a
// time, so it is stopped, the shared setting is pointed at the other
// profile, and the gateway is started again on that one's configuration and
// workspace. The programs supply how they stop and start the gateway.

#include <functional>
#include <string>
#include <string_view>

namespace lumbra::profiles {

struct GatewayControl {
    std::function<void()> stop;   // returns once the gateway has ended
    std::function<bool()> start;  // true once the gateway answers
};

enum class SwitchOutcome {
    kSwitched,       // the other profile is in use and its gateway answers
    kAlreadyActive,  // nothing to do
    kUnknown,        // no such profile: nothing changed
    kNotStarted,     // in use now, but its gateway did not start
    kFailed,         // the setting could not be written; the gateway runs as before
};

SwitchOutcome SwitchProfile(const std::string& data_folder, std::string_view id,
                            const GatewayControl& gateway);

}  // namespace lumbra::profiles
