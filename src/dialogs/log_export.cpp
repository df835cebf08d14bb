#include "dialogs/log_export.h"

#include <time.h>

#include <cstdio>
#include <filesystem>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/web_page.h"
#include "platform/file_system.h"
#include "ui/folder_chooser.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

// Copies `from` over `to`; a missing source or a failed copy leaves it.
void CopyIfPresent(const std::string& from, const std::string& to) {
    std::error_code error;
    if (from.empty() || !fs::is_regular_file(from, error)) {
        return;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

std::string NumberedName(const std::string& folder, const char* stem, std::uint64_t tick) {
    return folder + "/" + stem + "_" + std::to_string(tick) + ".dat";
}

}  // namespace

std::uint64_t SystemTickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::string CopyLogsTo(const std::string& chosen_folder, const TickSource& tick) {
    std::string base = chosen_folder;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    // The folder's name is a translated text: a '/' in it must not make
    // a path of it.
    std::string name = app::GetText("LogFile", "UI");
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    const std::string target = (base == "/" ? std::string() : base) + "/" + name;
    platform::CreateFolders(target);
    CopyIfPresent(app::GetLogPath(), NumberedName(target, "LOG", tick()));
    const std::string plugin = app::App().DataPath("plugin");
    CopyIfPresent(plugin.empty() ? std::string() : plugin + "/kestrune.dat",
                  NumberedName(target, "LOG2", tick()));
    return target;
}

void ExportLogs(ui::WindowHandle owner, const TickSource& tick) {
    const auto chosen = ui::ChooseFolder(owner, app::GetText("ExportLogsTitle", "UI"));
    if (!chosen) {
        return;
    }
    const std::string target = CopyLogsTo(*chosen, tick);
    app::OpenWebPage(owner, FileAddress(target));
}

std::string FileAddress(const std::string& path) {
    std::string address = "file://";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            address.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            address += escaped;
        }
    }
    return address;
}

}  // namespace lumbra::dialogs
