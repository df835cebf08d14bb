#pragma once
// Images set on a control at run time, as a layout's bkimage sets them when
// it is built: the branding of the about dialog names its logo and its
// background only once the program runs.

#include <string_view>

#include "ui/controls.h"

namespace lumbra::ui {

// Shows the image (the bytes of a PNG, JPEG, ... file) as the control's
// background, scaled to the control's size, beneath whatever the control
// holds. An image control shows it instead of its own picture. False when
// the bytes are not an image; the control is then left as it was.
bool SetBackgroundImage(Control& control, std::string_view image_bytes);

}  // namespace lumbra::ui
