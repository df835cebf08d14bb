#include "app/web_page.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "platform/process.h"
#include "ui/clipboard.h"
#include "ui/shell_open.h"

namespace lumbra::app {
namespace {

// The browser commands tried when the desktop has no handler: the user's
// $BROWSER list first, then the usual names.
std::vector<std::string> BrowserCandidates() {
    std::vector<std::string> names;
    if (const char* browser = std::getenv("BROWSER"); browser != nullptr) {
        std::stringstream list(browser);
        std::string name;
        while (std::getline(list, name, ':')) {
            if (!name.empty()) {
                names.push_back(name);
            }
        }
    }
    for (const char* name : {"x-www-browser", "sensible-browser", "firefox", "chromium",
                             "google-chrome", "epiphany"}) {
        names.emplace_back(name);
    }
    return names;
}

// The program a command name means: itself when it holds a '/', else the
// first executable of that name on the PATH.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool StartBrowser(const std::string& address) {
    if (ui::OpenWithDefaultHandler(address)) {
        return true;
    }
    for (const std::string& name : BrowserCandidates()) {
        const std::string program = FindProgram(name);
        if (!program.empty() && platform::StartDetached(program, {address})) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool OpenWebPage(ui::WindowHandle owner, const std::string& address) {
    if (StartBrowser(address)) {
        return true;
    }
    // The address may come from a reply or carry a query: it stays out of
    // the log.
    app::LogLine("No handler or browser could be started for a web address");
    ui::CopyToClipboard(address);
    ShowMessage(owner, FormatText(GetText("NoBrowser", "Message"), address),
                GetText("Title", "Message"), MB_ICONWARNING, false);
    return false;
}

}  // namespace lumbra::app
