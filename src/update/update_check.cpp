#include "update/update_check.h"

namespace lumbra::update {

bool IsChecking() {
    return false;
}

bool HasNewerVersion() {
    return false;
}

bool ShowUpdateDialog(ui::WindowHandle) {
    return false;
}

void RunSetupAtExit() {}

}  // namespace lumbra::update
