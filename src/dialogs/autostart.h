#pragma once
// Starting a program of ours when the user logs on: XDG autostart entries in
// the user's autostart folder ($XDG_CONFIG_HOME/autostart), each naming the
// program file followed by a switch. Corvane's own entry is
// "DllRepair.desktop" with " /autorun" (the main window hides at once);
// Parlette's is "ParletteBackground.desktop" with " /background" (it
// supervises the gateway with its window hidden). start_at_login.h keeps at
// most one of them.
//
// Every entry carries TryExec with the program's path, so a desktop passes
// over it once the program is gone, and is written owner-only.

#include <string>

namespace lumbra::dialogs {

inline constexpr char kAutoStartEntryName[] = "DllRepair.desktop";
inline constexpr char kAutoRunSwitch[] = " /autorun";
inline constexpr char kBackgroundEntryName[] = "ParletteBackground.desktop";
inline constexpr char kBackgroundSwitch[] = " /background";
// The longest Exec value read back; a longer one counts as no entry.
inline constexpr std::size_t kAutoStartValueBytes = 2048;

// One kind of entry: its file name and the switch after the program.
struct StartEntry {
    const char* file_name;
    const char* program_switch;
};
inline constexpr StartEntry kCorvaneEntry{kAutoStartEntryName, kAutoRunSwitch};
inline constexpr StartEntry kBackgroundEntry{kBackgroundEntryName, kBackgroundSwitch};

// The entry's path; empty when the user's configuration folder is unknown.
std::string StartEntryPath(const StartEntry& entry);

// On exactly when the entry exists and its Exec value (cut at the switch)
// names an existing file; a missing, unreadable or too long entry reads as
// off.
bool ReadStartEntry(const StartEntry& kind);

// Writes the entry for `program_file` (replacing any old one that differs),
// owner-only, with TryExec naming the program. False when it could not be
// written.
bool WriteStartEntry(const StartEntry& kind, const std::string& program_file,
                     const std::string& name);

// Removes the entry; a missing entry is not an error and nothing is reported.
void RemoveStartEntry(const StartEntry& kind);

// The Exec value for `program_file` and a switch. Exposed for tests.
std::string StartExec(const std::string& program_file, const char* program_switch);

// Corvane's own entry, as the functions above.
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
