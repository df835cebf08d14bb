/*
 * Binds the web engine once per process, builds and recognises the file addresses of the program's
 * own pages, turns the engine's proxy off and prepares each view. ConfigureNoProxy calls through
 * the entry points BindWebEngine installed, and skips the call when wkeConfigure is absent.
 * SetUpView attaches the callback, navigates to the address PageAddress builds and, only for the
 * page view, registers the script bridge's natives.
 */
#include "deployer/web_view_host.h"

#include <filesystem>

#include "app/app_context.h"
#include "app/dialog_record.h"
#include "deployer/script_bridge.h"
#include "platform/ascii_text.h"
#include "ui/system_message_box.h"
#include "web/wke/control/wke_engine.h"

namespace lumbra::deployer {

bool BindWebEngine() {
    // A second call finds the engine bound and neither reloads the library nor shows the message
    // boxes again.
    if (ui::WkeBound()) {
        return true;
    }
    const auto engine =
        ui::LoadWkeEngine(app::App().ProgramPath(kEngineLibrary), [](const char* name) {
            app::RecordShownMessage(name, "wke api not found");
            ui::ShowSystemMessageBox("wke api not found", name, ui::SystemIcon::None);
        });
    if (!engine) {
        return false;
    }
    ui::UseWkeEngine(*engine);
    return true;
}

std::string PageAddress(const std::string& program_folder, std::string_view page,
                        std::string_view locale_name) {
    std::string address = "file://";
    for (const char c : program_folder) {
        switch (c) {
            case '%':
                address += "%25";
                break;
            case '#':
                address += "%23";
                break;
            case '?':
                address += "%3F";
                break;
            default:
                address.push_back(c);
        }
    }
    address += "/";
    address += page;
    address += "?lc=";
    address += locale_name;
    return address;
}

bool IsProgramPage(std::string_view address, const std::string& program_folder,
                   std::string_view page) {
    constexpr std::string_view kScheme = "file://";
    if (address.size() < kScheme.size() ||
        !platform::EqualsIgnoreAsciiCase(address.substr(0, kScheme.size()), kScheme)) {
        return false;
    }
    std::string_view rest = address.substr(kScheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    // A localhost host is cut to its slash by dropping nine characters, so localhost/opt/x becomes
    // /opt/x.
    if (platform::EqualsIgnoreAsciiCase(rest.substr(0, 10), "localhost/")) {
        rest.remove_prefix(9);
    }
    if (rest.empty() || rest.front() != '/') {
        return false;  // a file on another host
    }
    // The reported path is decoded before both sides are normalised, so
    // /opt/app/./locales/../locales/index.html matches as well.
    const std::filesystem::path file =
        std::filesystem::path(platform::PercentDecoded(rest)).lexically_normal();
    const std::filesystem::path expected =
        (std::filesystem::path(program_folder) / std::string(page)).lexically_normal();
    return file == expected;
}

void ConfigureNoProxy() {
    const ui::WkeEntryPoints& wke = ui::Wke();
    if (wke.wkeConfigure == nullptr) {
        return;
    }
    wkeSettings settings{};
    settings.proxy.type = WKE_PROXY_NONE;
    // The mask limits the call to the proxy field, so the zeroed other settings are not applied.
    settings.mask = WKE_SETTING_PROXY;
    wke.wkeConfigure(&settings);
}

void SetUpView(ui::CWkeWebkitUI& view, ui::IWkeCallback& callback, std::string_view page,
               bool bind_natives) {
    const app::AppContext& context = app::App();
    // The callback is attached before navigating, so the notifications of this load reach it.
    view.SetWkeCallback(&callback);
    view.Navigate(PageAddress(context.program_folder, page, context.locale_name));
    // No zoom of our own: the web view already scales its pages by the
    // desktop's text size (the font resolution the window sizes follow too),
    // and a second factor on top laid the page out as for a window of two
    // thirds its width.
    if (bind_natives) {
        RegisterNatives();
    }
}

}  // namespace lumbra::deployer
