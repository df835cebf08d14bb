#pragma once
// Exporting the logs for support, shared by both programs' menus: the user
// picks a folder, a sub-folder named by the language text "LogFile" is made
// in it, the shared log (run.dat) and the gateway's output
// (<data folder>/plugin/kestrune.dat) are copied there as "LOG_<tick>.dat"
// and "LOG2_<tick>.dat", and the folder is opened with the desktop's default
// handler. The tick is the millisecond count since the system started, read
// once for each copy, so two exports within one tick write the same names
// and the second replaces the first.

#include <cstdint>
#include <functional>
#include <string>

#include "ui/messages.h"

namespace lumbra::dialogs {

using TickSource = std::function<std::uint64_t()>;

// Milliseconds since the system started, from the monotonic clock.
std::uint64_t SystemTickCount();

// Makes the target folder in `chosen_folder` (with its missing parents) and
// copies both files into it; a file that does not exist, a copy that fails
// or a folder that cannot be made is passed over without a word. Returns the
// target folder.
std::string CopyLogsTo(const std::string& chosen_folder, const TickSource& tick);

// The whole command: the folder chooser owned by `owner` (nothing happens
// when the user cancels), the copies, then the target folder opened.
void ExportLogs(ui::WindowHandle owner, const TickSource& tick = SystemTickCount);

// "file://" address of an absolute path, for the desktop's handler.
std::string FileAddress(const std::string& path);

}  // namespace lumbra::dialogs
