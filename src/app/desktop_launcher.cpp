/*
 * Builds freedesktop launcher texts for a program or a web address and writes them through Save,
 * which replaces the file with mode 0755 and logs any failure. CreateShortcut first fills in a
 * missing icon from the program's folder, and a name from the description or the launcher file's
 * stem, then builds the text with ProgramLauncherText. CreateWebShortcut builds its Type=Link text
 * in place. Comment, Path and Icon lines appear only when their values are non-empty.
 */
#include "app/desktop_launcher.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/desktop_entry_text.h"
#include "app/log_file.h"
#include "app/program_icon.h"
#include "platform/atomic_file.h"

namespace lumbra::app {
namespace {

// The program as one quoted argument of Exec.
std::string ExecArgument(const std::string& program) {
    // Quoting comes first and value escaping second, so a backslash in the path is doubled twice:
    // the path a\b is written as a\\\\b inside the quotes.
    return EscapeDesktopValue(QuoteExecArgument(program));
}

// The file name without its extension, so "/home/u/Desktop/Chat.desktop" gives "Chat"; it serves
// as the launcher name when none is given.
std::string StemOf(const std::string& link_path) {
    return std::filesystem::path(link_path).stem().string();
}

// Failures go to the log, where a user's report finds them; a terminal is
// seldom open beside the program.
void Report(const std::string& step, int error) {
    // The error is appended in hexadecimal right after the step text, so error 13 is written as
    // "d".
    LogLine("%s%x", step.c_str(), static_cast<unsigned>(error));
}

bool Save(const std::string& link_path, const std::string& text) {
    // Desktops start only launchers that are executable.
    if (!platform::ReplaceFileContents(link_path, text, 0755, platform::ExistingMode::Replace)) {
        const std::string folder = std::filesystem::path(link_path).parent_path().string();
        // When errno is zero, EIO is logged instead, so the line never reads as error 0.
        Report("Failed to save shortcut in " + folder + ". Error: ", errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

}  // namespace

std::string LauncherPath(const std::string& folder, const std::string& name) {
    std::string file = name;
    // Only '/' is replaced; every other character of the name is kept as given.
    for (char& c : file) {
        if (c == '/') {
            c = '-';
        }
    }
    return folder + file + kLauncherExtension;
}

std::string ProgramLauncherText(const std::string& target, const std::string& name,
                                const std::string& description, const std::string& working_folder,
                                const std::string& icon_file) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeDesktopValue(name) + "\n";
    if (!description.empty()) {
        text += "Comment=" + EscapeDesktopValue(description) + "\n";
    }
    text += "Exec=" + ExecArgument(target) + "\n";
    if (!working_folder.empty()) {
        text += "Path=" + EscapeDesktopValue(working_folder) + "\n";
    }
    if (!icon_file.empty()) {
        text += "Icon=" + EscapeDesktopValue(icon_file) + "\n";
    }
    text += "Terminal=false\n";
    return text;
}

bool CreateShortcut(const std::string& target, const std::string& link_path,
                    const std::string& description, const std::string& working_folder,
                    const std::string& icon_file) {
    // An empty target is refused before anything is written, with EINVAL in the log.
    if (target.empty()) {
        Report("Failed to set target path. Error: ", EINVAL);
        return false;
    }
    std::string icon = icon_file;
    if (icon.empty()) {
        const std::filesystem::path program(target);
        icon = ProgramIconFile(program.parent_path().string(), program.filename().string());
    }
    // The description serves twice, as Name and as Comment; without one, Name is the launcher
    // file's stem and no Comment line is written.
    const std::string name = !description.empty() ? description : StemOf(link_path);
    return Save(link_path, ProgramLauncherText(target, name, description, working_folder, icon));
}

bool CreateWebShortcut(const std::string& address, const std::string& link_path,
                       const std::string& name, const std::string& icon_file) {
    std::string text = "[Desktop Entry]\nType=Link\nVersion=1.0\n";
    text += "Name=" + EscapeDesktopValue(!name.empty() ? name : StemOf(link_path)) + "\n";
    text += "URL=" + EscapeDesktopValue(address) + "\n";
    if (!icon_file.empty()) {
        text += "Icon=" + EscapeDesktopValue(icon_file) + "\n";
    }
    return Save(link_path, text);
}

}  // namespace lumbra::app
