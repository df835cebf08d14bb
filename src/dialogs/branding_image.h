#pragma once
// The images oem.ini names for the about dialog (logo, background): an image
// of the skin pack, else an image file (absolute, or in the program folder).

#include <string>

#include "app/app_context.h"
#include "ui/controls.h"

namespace lumbra::dialogs {

// Sets the named image as the control's background; false when it cannot be
// found or read as an image, and the control keeps its own look.
bool SetBrandingImage(ui::Control& control, const app::AppContext& context,
                      const std::string& image);

}  // namespace lumbra::dialogs
