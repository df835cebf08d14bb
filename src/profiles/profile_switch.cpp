/*
 * Switches the profile in use by stopping the gateway, writing the shared setting and starting the
 * gateway again. A callback left empty is skipped.
 */
#include "profiles/profile_switch.h"

#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"

namespace lumbra::profiles {

SwitchOutcome SwitchProfile(const std::string& data_folder, std::string_view id,
                            const GatewayControl& gateway) {
    const auto profile = FindProfile(data_folder, id);
    if (!profile) {
        return SwitchOutcome::kUnknown;
    }
    const std::string previous = ActiveProfileId(data_folder);
    if (previous == profile->id) {
        return SwitchOutcome::kAlreadyActive;
    }
    if (gateway.stop) {
        gateway.stop();
    }
    if (!SetActiveProfile(data_folder, profile->id)) {
        // The setting is unchanged here, so this start brings back the previous profile; its
        // result is not checked.
        if (gateway.start) {
            gateway.start();
        }
        return SwitchOutcome::kFailed;
    }
    if (gateway.start && !gateway.start()) {
        return SwitchOutcome::kNotStarted;
    }
    return SwitchOutcome::kSwitched;
}

}  // namespace lumbra::profiles
