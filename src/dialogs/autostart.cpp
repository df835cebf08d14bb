#include "dialogs/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/desktop_entry_text.h"
#include "app/program_icon.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"

namespace lumbra::dialogs {
namespace {

constexpr char kGroup[] = "[Desktop Entry]";

// The raw value of Exec in the entry's main group, if there is one.
std::optional<std::string> ExecValue(const std::string& entry) {
    std::istringstream lines(entry);
    std::string line;
    bool in_group = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.starts_with('[')) {
            in_group = line == kGroup;
            continue;
        }
        if (!in_group || line.starts_with('#')) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        if (key != "Exec") {
            continue;
        }
        std::size_t start = equals + 1;
        while (start < line.size() && line[start] == ' ') {
            ++start;
        }
        return line.substr(start);
    }
    return std::nullopt;
}

}  // namespace

std::string StartEntryPath(const StartEntry& entry) {
    const auto config = platform::KnownFolderPath(platform::KnownFolder::UserConfig);
    if (!config || config->empty()) {
        return {};
    }
    return *config + "/autostart/" + entry.file_name;
}

std::string AutoStartEntryPath() {
    return StartEntryPath(kCorvaneEntry);
}

std::string StartExec(const std::string& program_file, const char* program_switch) {
    return app::QuoteExecArgument(program_file) + program_switch;
}

std::string AutoStartExec(const std::string& program_file) {
    return StartExec(program_file, kAutoRunSwitch);
}

std::string ProgramOfExec(const std::string& exec) {
    std::string program;
    if (exec.starts_with('"')) {
        for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                ++i;
            }
            program.push_back(exec[i]);
        }
    } else {
        program = exec;
        while (!program.empty() && (program.back() == ' ' || program.back() == '\t')) {
            program.pop_back();
        }
    }
    std::string out;
    for (std::size_t i = 0; i < program.size(); ++i) {
        out.push_back(program[i]);
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') {
            ++i;
        }
    }
    return out;
}

bool ReadStartEntry(const StartEntry& kind) {
    const std::string path = StartEntryPath(kind);
    if (path.empty()) {
        return false;
    }
    const auto entry = platform::ReadWholeFile(path);
    if (!entry) {
        return false;
    }
    const auto raw = ExecValue(*entry);
    if (!raw) {
        return false;
    }
    std::string exec = app::UnescapeDesktopValue(*raw);
    if (exec.size() > kAutoStartValueBytes) {
        return false;
    }
    // A quoted program ends at its closing quote, whatever its path holds;
    // a plain one ends where the switch begins.
    if (const auto cut = exec.find(kind.program_switch);
        !exec.starts_with('"') && cut != std::string::npos) {
        exec.resize(cut);
    }
    const std::string program = ProgramOfExec(exec);
    std::error_code error;
    return !program.empty() && std::filesystem::is_regular_file(program, error);
}

bool WriteStartEntry(const StartEntry& kind, const std::string& program_file,
                     const std::string& name) {
    const std::string path = StartEntryPath(kind);
    if (path.empty() || program_file.empty() ||
        !platform::CreateFolders(std::filesystem::path(path).parent_path().string(), 0700)) {
        return false;
    }
    std::string text = std::string(kGroup) + "\nType=Application\nVersion=1.0\n";
    text += "Name=" + app::EscapeDesktopValue(name.empty() ? std::string("Corvane") : name) + "\n";
    text += "Exec=" + app::EscapeDesktopValue(StartExec(program_file, kind.program_switch)) + "\n";
    // A desktop skips an entry whose TryExec names no program, so an entry
    // left behind by a program removed without its uninstaller starts
    // nothing.
    text += "TryExec=" + app::EscapeDesktopValue(program_file) + "\n";
    // The entry keeps its name; the icon tells the user in the desktop's
    // list of start-up programs whose entry it is.
    const std::filesystem::path program(program_file);
    const std::string icon =
        app::ProgramIconFile(program.parent_path().string(), program.filename().string());
    if (!icon.empty()) {
        text += "Icon=" + app::EscapeDesktopValue(icon) + "\n";
    }
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    // An entry that already says this keeps its file: the desktop's own
    // list of start-up programs may be watching it.
    struct stat info {};
    if (platform::ReadWholeFile(path) == text && ::stat(path.c_str(), &info) == 0 &&
        (info.st_mode & 0777) == 0600) {
        return true;
    }
    // Only the user's own session reads it; nobody else needs to know
    // where the programs lie or that they start.
    return platform::ReplaceFileContents(path, text, 0600, platform::ExistingMode::Replace);
}

void RemoveStartEntry(const StartEntry& kind) {
    const std::string path = StartEntryPath(kind);
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
}

bool ReadAutoStart() {
    return ReadStartEntry(kCorvaneEntry);
}

bool WriteAutoStart(const std::string& program_file, const std::string& name) {
    return WriteStartEntry(kCorvaneEntry, program_file, name);
}

void RemoveAutoStart() {
    RemoveStartEntry(kCorvaneEntry);
}

}  // namespace lumbra::dialogs
