#pragma once
// Opening an address the way the desktop does: with the handler the user
// chose for its scheme (GIO's default application, what xdg-open does).

#include <string>

namespace lumbra::ui {

// True when a handler was found and started.
bool OpenWithDefaultHandler(const std::string& uri);

}  // namespace lumbra::ui
