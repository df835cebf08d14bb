/*
 * Finds the earlier version the setup program kept and offers it through the main menu.
 * GoBackVersion and PrepareGoBackItem only read markers through FindKeptInstall.
 * GoBackToKeptVersion asks the user and then verifies the kept folder's signed file list. It notes
 * the running version as skipped, starts the install helper's "go-back" command detached, and asks
 * the main window to close.
 */
#include "update/go_back.h"

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/settings_layout.h"
#include "app/startup.h"
#include "platform/process.h"
#include "ui/menu.h"
#include "ui/wait_cursor.h"
#include "ui/window_registry.h"
#include "update/install_form.h"

namespace lumbra::update {

std::optional<std::string> GoBackVersion(const CUpdate& checker) {
    const auto kept = FindKeptInstall(checker.sources().program_folder);
    if (!kept) {
        return std::nullopt;
    }
    return kept->version;
}

void PrepareGoBackItem(ui::MenuWindow& menu, const CUpdate& checker) {
    if (const auto version = GoBackVersion(checker)) {
        // The item's current text serves as the format and is filled with the kept version.
        menu.SetItemText(kGoBackItem, app::FormatText(menu.ItemText(kGoBackItem), *version));
    } else {
        menu.SetItemVisible(kGoBackItem, false);
    }
}

bool GoBackToKeptVersion(ui::WindowHandle main_window, CUpdate& checker) {
    const UpdateSources& sources = checker.sources();
    const auto kept = FindKeptInstall(sources.program_folder);
    if (!kept) {
        return false;
    }
    // The inner pass fills in the kept version and the outer one the running version, so the
    // question text must take them in that order.
    const std::string question =
        app::FormatText(app::FormatText(app::GetText("GoBackAsk", "Message"), kept->version),
                        sources.running_version);
    if (app::ShowMessage(main_window, question, app::GetText("Title", "Message"), app::MB_YESNO,
                         false) != app::IDYES) {
        return false;
    }
    bool intact = false;
    {
        // The wait cursor lives only while every kept file is hashed, and it is gone before any
        // dialog appears.
        const ui::WaitCursor wait(main_window);
        intact = VerifyProgramFiles(kept->folder, sources.deployment.update_public_key);
    }
    if (!intact) {
        app::LogLine("The kept version %s does not match its signed file list; not used",
                     kept->version.c_str());
        app::ShowErrorByKey("GoBackFailed", main_window);
        return false;
    }
    // Noted before the swap: the version started next must not offer this
    // one again by itself.
    platform::RegistryStore registry = sources.registry;
    registry.WriteText(app::registry::kProductKey, kSkippedVersion, sources.running_version);
    const std::string helper = sources.program_folder + "/installhelper";
    if (!platform::StartDetached(helper, {"go-back", sources.program_folder, kept->folder})) {
        // The helper never ran, so the skip note is taken back and the running version is not left
        // marked.
        registry.DeleteValue(app::registry::kProductKey, kSkippedVersion);
        app::ShowErrorByKey("GoBackFailed", main_window);
        return false;
    }
    app::LogLine("Going back from %s to %s", sources.running_version.c_str(),
                 kept->version.c_str());
    // The helper closes the programs running from the folder and waits for them. Posting WM_CLOSE
    // lets this one end by itself.
    ui::PostMessage(main_window, ui::WM_CLOSE);
    return true;
}

}  // namespace lumbra::update
