#pragma once
// Desktop launchers: freedesktop ".desktop" files, the Linux form of shell
// links. Values are escaped as the desktop-entry format asks, so no name or
// path can add lines or arguments of its own.

#include <string>

namespace lumbra::app {

inline constexpr char kLauncherExtension[] = ".desktop";

// Writes a launcher at `link_path` that starts the program `target`. The
// working folder, icon and description are written only when given; without
// an icon the launcher shows the target's own icon when one ships beside it
// (program_icon.h). An existing launcher is replaced (atomically). Each
// failing step writes one line to standard error; false then.
bool CreateShortcut(const std::string& target, const std::string& link_path,
                    const std::string& description, const std::string& working_folder,
                    const std::string& icon_file);

// Writes a launcher at `link_path` that opens a web address.
bool CreateWebShortcut(const std::string& address, const std::string& link_path,
                       const std::string& name, const std::string& icon_file);

// "<folder><name>.desktop" for a launcher named `name` in `folder` (which
// ends with a '/'); a '/' in the name becomes '-', so the launcher stays in
// the folder.
std::string LauncherPath(const std::string& folder, const std::string& name);

// The launcher text of CreateShortcut, for tests and tools.
std::string ProgramLauncherText(const std::string& target, const std::string& name,
                                const std::string& description, const std::string& working_folder,
                                const std::string& icon_file);

}  // namespace lumbra::app
