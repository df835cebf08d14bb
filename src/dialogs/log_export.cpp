/*
 * Implements the log export. ExportLogs asks for a folder, and CopyLogsTo builds the target path,
 * creates it and copies up to three log files under one timestamp taken from the injected
 * TimeSource. FileAddress then turns the target into a file address for opening it. The copies
 * report failure through error codes, so a failed copy throws nothing and the export goes on.
 */
#include "dialogs/log_export.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "app/web_page.h"
#include "gateway/gateway_launch.h"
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

}  // namespace

std::time_t CurrentTime() {
    return std::time(nullptr);
}

std::string FileTimeStamp(std::time_t when) {
    std::tm local{};
    // strftime returns 0 when the text does not fit, giving an empty stamp; the 19-character stamp
    // fits the 32-byte buffer.
    localtime_r(&when, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(text, length);
}

std::string CopyLogsTo(const std::string& chosen_folder, const TimeSource& now) {
    std::string base = chosen_folder;
    // Trailing slashes go but a lone "/" stays: "/tmp/x//" becomes "/tmp/x", and "/" yields
    // "/<name>" rather than "//<name>".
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
    std::string target = (base == "/" ? std::string() : base) + "/" + name;
    platform::CreateFolders(target);
    // One reading of the clock names all three copies, so they share their stamp.
    const std::string stamp = FileTimeStamp(now());
    CopyIfPresent(app::GetLogPath(), target + "/LOG_" + stamp + ".dat");
    const std::string plugin = app::App().DataPath("plugin");
    // With no plugin data path, only the shared log is copied.
    if (!plugin.empty()) {
        CopyIfPresent(config::GatewayLogFile(plugin), target + "/LOG2_" + stamp + ".dat");
        CopyIfPresent(config::PreviousGatewayLogFile(plugin),
                      target + "/LOG2_" + stamp + "_previous.dat");
    }
    return target;
}

void ExportLogs(ui::WindowHandle owner, const TimeSource& now) {
    const auto chosen = ui::ChooseFolder(owner, app::GetText("ExportLogsTitle", "UI"));
    if (!chosen) {
        return;
    }
    const std::string target = CopyLogsTo(*chosen, now);
    if (app::ShowMessage(owner, app::FormatText(app::GetText("LogsExported", "Message"), target),
                         app::GetText("Title", "Message"), app::MB_YESNO | app::MB_ICONINFORMATION,
                         false) == app::IDYES) {
        app::OpenWebPage(owner, FileAddress(target));
    }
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
