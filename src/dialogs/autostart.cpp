#include "dialogs/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/program_icon.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"

namespace lumbra::dialogs {
namespace {

constexpr char kGroup[] = "[Desktop Entry]";

// A value of the desktop-entry "string" kind: the escapes that keep a value
// on its line and keep its leading blank.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (const char c = text[i]) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string UnescapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (const char next = text[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            default:
                out.push_back(next);
        }
    }
    return out;
}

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
    // Inside the quotes '"', '`', '$' and '\' take a backslash; '%' is
    // doubled, so no part of the path reads as a field code.
    std::string exec = "\"";
    for (const char c : program_file) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            exec.push_back('\\');
        } else if (c == '%') {
            exec.push_back('%');
        }
        exec.push_back(c);
    }
    exec += "\"";
    return exec + program_switch;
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
    std::string exec = UnescapeValue(*raw);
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
    text += "Name=" + EscapeValue(name.empty() ? std::string("Corvane") : name) + "\n";
    text += "Exec=" + EscapeValue(StartExec(program_file, kind.program_switch)) + "\n";
    // A desktop skips an entry whose TryExec names no program, so an entry
    // left behind by a program removed without its uninstaller starts
    // nothing.
    text += "TryExec=" + EscapeValue(program_file) + "\n";
    // The entry keeps its name; the icon tells the user in the desktop's
    // list of start-up programs whose entry it is.
    const std::filesystem::path program(program_file);
    const std::string icon =
        app::ProgramIconFile(program.parent_path().string(), program.filename().string());
    if (!icon.empty()) {
        text += "Icon=" + EscapeValue(icon) + "\n";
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
