/*
 * Shows the collected support bundle as a list of file names and sizes, and saves it where the
 * user chooses. ShowSupportBundleDialog runs the network check, collects the masked files and
 * hands them to the preview dialog, which owns them. On "btnSave" they are written into a
 * time-stamped archive in the chosen folder; when that fails, the dialog stays open for another
 * try.
 */
#include "dialogs/support_bundle_dlg.h"

#include <ctime>
#include <memory>

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "dialogs/network_check_dlg.h"
#include "ui/controls.h"
#include "ui/folder_chooser.h"
#include "ui/shell_open.h"

namespace lumbra::dialogs {

std::string SupportBundlePath(const std::string& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this local tm instead of a buffer shared between callers.
    localtime_r(&now, &local);
    char stamp[32];
    // The format yields 15 characters for a four-digit year, well inside the 32-byte buffer.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return folder + "/" + app::kDataFolderName + "-support-" + stamp + ".zip";
}

void CSupportBundleDlg::InitWindow() {
    std::string lines;
    for (const BundleItem& item : items_) {
        // Each size is the masked content's length in bytes, before compression.
        lines += item.name + " (" + std::to_string(item.content.size()) + " B)\n";
    }
    if (auto* list = FindControlAs<ui::RichEdit>("items")) {
        list->SetText(lines);
    }
}

void CSupportBundleDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnSave") {
        // A cancelled chooser returns nothing, and the dialog stays open with nothing written.
        const auto folder = ui::ChooseFolder(handle(), app::GetText("SupportBundleSave", "UI"));
        if (!folder) {
            return;
        }
        const std::string path = SupportBundlePath(*folder);
        if (!WriteSupportBundle(items_, path)) {
            app::LogLine("support bundle could not be written to %s", path.c_str());
            // The dialog stays, so another folder can be chosen.
            app::ShowMessage(
                handle(),
                app::FormatText(app::GetText("SupportBundleNotSaved", "Message"), *folder),
                app::GetText("Title", "Message"), app::MB_ICONERROR, false);
            return;
        }
        app::LogLine("support bundle saved as %s", path.c_str());
        // Said where it went, with the folder a click away.
        if (app::ShowMessage(handle(),
                             app::FormatText(app::GetText("SupportBundleSaved", "Message"), path),
                             app::GetText("Title", "Message"),
                             app::MB_YESNO | app::MB_ICONINFORMATION, false) == app::IDYES) {
            // The folder becomes a file URI for the default handler; if the conversion fails,
            // nothing opens and the dialog still closes.
            if (gchar* uri = g_filename_to_uri(folder->c_str(), nullptr, nullptr)) {
                ui::OpenWithDefaultHandler(uri);
                g_free(uri);
            }
        }
        Close();
    } else if (name == "btnNo" || name == "btnClose") {
        Close();
    }
}

void ShowSupportBundleDialog(ui::WindowHandle owner, const config::CModelConfig& store) {
    const provision::NetworkSettings settings = provision::CurrentNetworkSettings();
    // The network check runs over owner before the preview exists, and its report becomes one of
    // the bundle's files.
    const auto results = CheckProductHops(owner, store, settings);
    ShowSupportBundlePreview(
        owner,
        CollectSupportBundle(app::App(), store, provision::NetworkCheckReport(results, settings)));
}

void ShowSupportBundlePreview(ui::WindowHandle owner, std::vector<BundleItem> items) {
    auto dialog = std::make_unique<CSupportBundleDlg>(std::move(items));
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    // The window now owns the dialog and deletes it in OnFinalMessage; when Create fails, the
    // unique_ptr deletes it instead.
    CSupportBundleDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

}  // namespace lumbra::dialogs
