// The helper of the setup program and the uninstaller, shipped in the
// program folder. The setup program and "uninst" are shell scripts; what
// needs the programs' own rules (their single-instance channel, the
// launcher format, the known folders) is done here:
//
//   installhelper close <folder> [<wait ms>]
//       Asks running Corvane and Parlette windows to close through the
//       single-instance channel, then waits (20 s unless told) until no
//       process of this user runs a program file inside <folder>. Exit 0
//       when none does, 1 when some still run.
//   installhelper launcher <folder> <file>
//       Writes the applications-menu launcher of <folder>/Corvane to <file>.
//   installhelper forget-launchers <folder>
//       Removes the launchers the programs placed on the desktop and in the
//       autostart folder that start, or show an icon of, a file of <folder>.
//   installhelper go-back <folder> <kept folder>
//       Closes the programs of <folder> as "close" does, puts the kept
//       folder in its place (the replaced one is removed only once the kept
//       one is in place; if that fails, it returns), then starts Corvane
//       from it when a display is at hand (not with
//       LUMBRA_SETUP_NO_LAUNCH). Both folders must be the setup program's.
//
// Exit code 2 for a faulty command line.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop_launcher.h"
#include "app/program_icon.h"
#include "ipc/single_instance.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/process_list.h"

namespace {

namespace fs = std::filesystem;
using namespace lumbra;

constexpr char kCorvaneClass[] = "LumbraKestruneWndClass";
constexpr char kParletteClass[] = "LumbraChatWndClass";
constexpr int kDefaultWaitMs = 20000;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

int Usage() {
    std::fprintf(stderr,
                 "usage: installhelper close <folder> [<wait ms>]\n"
                 "       installhelper launcher <folder> <file>\n"
                 "       installhelper forget-launchers <folder>\n"
                 "       installhelper go-back <folder> <kept folder>\n");
    return 2;
}

// The folder as the kernel names the files of running programs.
std::string CanonicalFolder(const std::string& folder) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(folder), error);
    return error ? folder : canonical.string();
}

std::vector<pid_t> ProgramsRunningFrom(const std::string& folder) {
    std::vector<pid_t> found;
    const std::string prefix = folder + "/";
    const auto processes = platform::SnapshotOwnProcesses();
    if (!processes) {
        return found;
    }
    for (const platform::ProcessEntry& process : *processes) {
        if (process.pid != ::getpid() && process.executable.starts_with(prefix)) {
            found.push_back(process.pid);
        }
    }
    return found;
}

int Close(const std::string& folder, int wait_ms) {
    for (const char* window_class : {kCorvaneClass, kParletteClass}) {
        ui::SendToRunningInstance(window_class, {ui::InstanceCommand::Close});
    }
    const std::string canonical = CanonicalFolder(folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!ProgramsRunningFrom(canonical).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "installhelper: programs of %s still run\n", canonical.c_str());
            return 1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return 0;
}

int Launcher(const std::string& folder, const std::string& file) {
    const std::string program = folder + "/Corvane";
    std::string text =
        app::ProgramLauncherText(program, "Corvane", "Sets up and runs a local AI-agent gateway",
                                 folder, app::ProgramIconFile(folder, "Corvane"));
    text += "Categories=Utility;Network;\n";
    if (!platform::ReplaceFileContents(file, text, 0644, platform::ExistingMode::Replace)) {
        std::fprintf(stderr, "installhelper: the launcher %s could not be written\n", file.c_str());
        return 1;
    }
    return 0;
}

// The start of a launcher line that names a file of `folder`, in the
// launcher format's own escaping: the value for "<folder>/" without the
// quote that would close it.
std::string LinePrefix(const std::string& folder, std::string_view key) {
    const std::string text =
        app::ProgramLauncherText(folder + "/", "x", "", "", key == "Icon" ? folder + "/" : "");
    const std::string start = std::string("\n") + std::string(key) + "=";
    const auto at = text.find(start);
    if (at == std::string::npos) {
        return {};
    }
    const auto end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end - at - 1);
    if (key == "Exec" && !line.empty() && line.back() == '"') {
        line.pop_back();
    }
    return line;
}

bool NamesFolder(const std::string& launcher, const std::vector<std::string>& prefixes) {
    const auto text = platform::ReadWholeFile(launcher);
    if (!text) {
        return false;
    }
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
            end = text->size();
        }
        const std::string_view line(text->data() + start, end - start);
        for (const std::string& prefix : prefixes) {
            if (!prefix.empty() && line.starts_with(prefix)) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

int ForgetLaunchers(const std::string& folder) {
    std::vector<std::string> places;
    if (const auto desktop = platform::KnownFolderPath(platform::KnownFolder::Desktop)) {
        places.push_back(*desktop);
    }
    if (const auto config = platform::KnownFolderPath(platform::KnownFolder::UserConfig)) {
        places.push_back(*config + "/autostart");
    }
    std::vector<std::string> prefixes;
    for (const std::string& name : {folder, CanonicalFolder(folder)}) {
        prefixes.push_back(LinePrefix(name, "Exec"));
        prefixes.push_back(LinePrefix(name, "Icon"));
    }
    for (const std::string& place : places) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(place, error)) {
            const fs::path& path = entry.path();
            if (path.extension() == app::kLauncherExtension && entry.is_regular_file(error) &&
                NamesFolder(path.string(), prefixes)) {
                fs::remove(path, error);
            }
        }
    }
    return 0;
}

constexpr char kSetupMarker[] = ".lumbra-install";

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

int GoBack(const std::string& folder, const std::string& kept) {
    std::error_code error;
    if (!fs::is_regular_file(folder + "/" + kSetupMarker, error) ||
        !fs::is_regular_file(kept + "/" + kSetupMarker, error)) {
        std::fprintf(stderr, "installhelper: %s or %s is not the setup program's\n", folder.c_str(),
                     kept.c_str());
        return 1;
    }
    if (Close(folder, kDefaultWaitMs) != 0) {
        std::fprintf(stderr, "installhelper: replacing %s anyway\n", folder.c_str());
    }
    const fs::path target(folder);
    const fs::path removed = target.parent_path() / ("." + target.filename().string() +
                                                     ".removed." + std::to_string(::getpid()));
    fs::rename(target, removed, error);
    if (error) {
        std::fprintf(stderr, "installhelper: cannot move %s aside\n", folder.c_str());
        return 1;
    }
    fs::rename(kept, target, error);
    if (error) {
        fs::rename(removed, target, error);
        std::fprintf(stderr, "installhelper: cannot put %s in place\n", kept.c_str());
        return 1;
    }
    fs::remove_all(removed, error);
    const char* no_launch = std::getenv("LUMBRA_SETUP_NO_LAUNCH");
    if ((no_launch == nullptr || *no_launch == '\0') && HasDisplay()) {
        platform::StartDetached(
            folder + "/Corvane", {},
            platform::ProcessOptions{.working_folder = folder, .environment = {}});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args.size() <= 3 && args[0] == "close") {
        const int wait_ms = args.size() == 3 ? std::atoi(args[2].c_str()) : kDefaultWaitMs;
        return Close(args[1], wait_ms);
    }
    if (args.size() == 3 && args[0] == "launcher") {
        return Launcher(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == "forget-launchers") {
        return ForgetLaunchers(args[1]);
    }
    if (args.size() == 3 && args[0] == "go-back") {
        return GoBack(args[1], args[2]);
    }
    return Usage();
}
