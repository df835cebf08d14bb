#pragma once
// The repair command: compares the installed runtime bundles with the record
// written when they were installed (provision/installed_files.h), installs
// again every bundle of which a file was changed or deleted (through the
// installer, which downloads it and checks it against the signed release
// manifest), restarts the gateway when something was repaired, and tells
// the user what it found. "Restarted" is said only when the gateway that
// answers is the one started from the repaired files.

#include <cstddef>

#include "ui/messages.h"

namespace lumbra::config {

enum class RepairOutcome {
    NoRecord,        // nothing was recorded at installation
    NothingFound,    // every recorded file is as installed
    Repaired,        // differences found, reinstalled, the gateway started again
    RepairedPaused,  // reinstalled; the paused gateway left stopped at the user's word
    Failed,          // differences found and still there after the reinstall
    GatewayDown,     // reinstalled, but the gateway did not come up from it
};

struct RepairResult {
    RepairOutcome outcome = RepairOutcome::NoRecord;
    std::size_t found = 0;    // changed, missing or added files found
    std::size_t checked = 0;  // recorded files compared with the disk
};

// Runs on the user-interface thread; `owner` owns the installer and the
// message.
RepairResult RepairInstallation(ui::WindowHandle owner);

}  // namespace lumbra::config
