#pragma once
// Exporting the logs for support, shared by both programs' menus: the user
// picks a folder, a sub-folder named by the language text "LogFile" is made
// in it, and the shared log (run.dat), the gateway's output
// (<data folder>/plugin/kestrune.dat) and the output of the gateway's run
// before (kestrune.previous.dat) are copied there as
// "LOG_<date>_<time>.dat", "LOG2_<date>_<time>.dat" and
// "LOG2_<date>_<time>_previous.dat", local time read once per export (two
// exports within one second write the same names, and the second replaces
// the first). A message then says where the files went and offers to open
// the folder with the desktop's default handler.

#include <ctime>
#include <functional>
#include <string>

#include "ui/messages.h"

namespace lumbra::dialogs {

using TimeSource = std::function<std::time_t()>;

// Now, in seconds since the epoch.
std::time_t CurrentTime();

// "2026-12-13_15-04-05": `when` in local time, for file names.
std::string FileTimeStamp(std::time_t when);

// Makes the target folder in `chosen_folder` (with its missing parents) and
// copies the files into it; a file that does not exist, a copy that fails
// or a folder that cannot be made is passed over without a word. Returns the
// target folder.
std::string CopyLogsTo(const std::string& chosen_folder, const TimeSource& now);

// The whole command: the folder chooser owned by `owner` (nothing happens
// when the user cancels), the copies, then the message naming the folder,
// which is opened when the user answers Yes.
void ExportLogs(ui::WindowHandle owner, const TimeSource& now = CurrentTime);

// "file://" address of an absolute path, for the desktop's handler.
std::string FileAddress(const std::string& path);

}  // namespace lumbra::dialogs
