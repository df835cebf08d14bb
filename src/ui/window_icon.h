#pragma once
// A window's icon for the desktop (task bar, window switcher) from image
// files of the program folder, one file per size.

#include <string>
#include <vector>

namespace lumbra::ui {

class Window;

// Sets the images that load as the window's icon list; files that are
// missing or unreadable are skipped. False when none loaded.
bool SetWindowIcon(Window& window, const std::vector<std::string>& image_files);

}  // namespace lumbra::ui
