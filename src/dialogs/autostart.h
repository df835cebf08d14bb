#pragma once
// Starting Corvane when the user logs on: the XDG autostart entry
// "DllRepair.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart), whose Exec line is the program file followed
// by " /autorun". The desktop starts it at log-on; the switch hides the main
// window at once.

#include <string>

namespace lumbra::dialogs {

inline constexpr char kAutoStartEntryName[] = "DllRepair.desktop";
inline constexpr char kAutoRunSwitch[] = " /autorun";
// The longest Exec value read back; a longer one counts as no entry.
inline constexpr std::size_t kAutoStartValueBytes = 2048;

// The entry's path; empty when the user's configuration folder is unknown.
std::string AutoStartEntryPath();

// On exactly when the entry exists, its Exec value (cut at " /autorun") names
// an existing file. A missing, unreadable or too long entry reads as off.
bool ReadAutoStart();

// Writes the entry for `program_file` (replacing any old one). False when it
// could not be written.
bool WriteAutoStart(const std::string& program_file, const std::string& name);

// Removes the entry; a missing entry is not an error and nothing is reported.
void RemoveAutoStart();

// The Exec value for `program_file`: the path as one quoted argument, then
// the switch. Exposed for tests.
std::string AutoStartExec(const std::string& program_file);

// The program path an Exec value names after the switch is cut off: the
// quoted argument unquoted, or the plain text. Exposed for tests.
std::string ProgramOfExec(const std::string& exec);

}  // namespace lumbra::dialogs
