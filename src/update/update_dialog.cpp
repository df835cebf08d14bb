/*
 * Shows the update offer and downloads the setup program in the background. The dialog fills its
 * texts from the offer and from a change log read when it opens, and "btnUpdate" starts a thread
 * that runs UpdateDownload::Run. The worker only posts messages back (progress, done, failed), and
 * HandleCustomMessage handles them on the dialog's thread. Cancelling sets the download's flag,
 * which OnProgress turns into a stop. Worker and dialog share the UpdateDownload through a shared
 * pointer, so a detached worker still holds it after the dialog is gone.
 */
#include "update/update_dialog.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "provision/http_text.h"
#include "ui/controls.h"
#include "ui/dpi.h"
#include "ui/ui_thread.h"
#include "ui/wait_cursor.h"
#include "ui/window_registry.h"
#include "update/change_log.h"
#include "update/verified_download.h"

namespace lumbra::update {
namespace {

// The change log is read on the user-interface thread while the dialog
// opens; an unreachable server must not hold the window for long.
constexpr auto kChangeLogTimeLimit = std::chrono::seconds(10);

}  // namespace

// Percent of done over total, rounded to nearest and capped at 100: 1 of 3 gives 33.3, so 33; 2 of
// 3 gives 67; a total of 0 gives 0 instead of dividing.
unsigned RoundedPercent(std::uint32_t done, std::uint32_t total) {
    if (total == 0) {
        return 0;
    }
    const float percent = static_cast<float>(done) * 100.0f / static_cast<float>(total);
    const auto rounded = static_cast<unsigned>(std::lround(percent));
    return rounded > 100 ? 100 : rounded;
}

// Returns 1 to stop the transfer once cancelled; otherwise it posts the percent, since the worker
// does not touch the dialog's controls.
int UpdateDownload::OnProgress(int, int, std::uint32_t done, std::uint32_t total,
                               provision::DownloadUser) {
    if (cancel_) {
        return 1;
    }
    ui::PostMessage(dialog_, kMsgUpdateProgress,
                    static_cast<std::intptr_t>(RoundedPercent(done, total)));
    return 0;
}

void UpdateDownload::Run(const UpdateOffer& offer) {
    // What an interrupted download kept is continued; a cancel drops it.
    RemoveDownload(offer.setup_file, true);
    const std::string_view setup = provision::artefact::kSetupProgram;
    const provision::ManifestResult release =
        DownloadReleaseBeside(offer.release, offer.setup_file);
    // An older release is refused before its setup is fetched.
    const bool usable =
        release && IsNotOlder(ReleasedVersion(*release, setup), offer.running_version);
    if (release && !usable) {
        app::LogLine("The release offers setup %s, older than %s; it is not downloaded",
                     ReleasedVersion(*release, setup).c_str(), offer.running_version.c_str());
    }
    // Each step runs only if the earlier one held: a cancel skips the download. The file must
    // verify against the key and match the release at no lower than the running version.
    const bool complete =
        usable && !cancel_ &&
        DownloadVerifiedFile(offer.setup_url, offer.setup_file, offer.release.public_key, this,
                             dialog_) == provision::S_OK &&
        IsReleasedArtefact(*release, setup, offer.setup_file, offer.running_version);
    if (complete) {
        // The install statistics are not kept by this product.
        ui::PostMessage(dialog_, kMsgUpdateDone);
        return;
    }
    // After a cancel no failure is posted, because the button that cancelled also closes the
    // dialog.
    RemoveDownload(offer.setup_file, !cancel_);
    if (!cancel_) {
        ui::PostMessage(dialog_, kMsgUpdateFailed);
    }
}

CUpdateDlg::CUpdateDlg(UpdateOffer offer) : offer_(std::move(offer)) {}

// A worker that StopDownload already handled is no longer joinable. A finished one is joined; any
// other is detached and keeps its shared UpdateDownload.
CUpdateDlg::~CUpdateDlg() {
    if (worker_.joinable()) {
        // Past the bound of the wait: the worker goes on alone with its own
        // share of the download, which stops at its next block.
        download_->Cancel();
        if (download_->finished()) {
            worker_.join();
        } else {
            worker_.detach();
        }
    }
}

// The change log is read synchronously here, bounded by kChangeLogTimeLimit; the answer for tests
// is queued last, after every text is set.
void CUpdateDlg::OnWindowInit() {
    const provision::TextFetchLimits limits{kChangeLogTimeLimit, nullptr};
    change_log_ = BuildChangeLog(
        provision::GetStringFromUrl(offer_.change_log_url, true, false, offer_.deployment, limits),
        offer_.running_version);
    FillFormat("Description", offer_.running_version);
    if (ui::Control* title = FindControl("Title")) {
        title->SetText(app::GetText("ProductName", "UI"));
    }
    FillFormat("newVersion", offer_.new_version);
    if (ui::Control* content = FindControl("Content")) {
        content->SetText(change_log_);
    }
    AnswerForTests();
}

void CUpdateDlg::FillFormat(const char* name, const std::string& value) {
    if (ui::Control* control = FindControl(name)) {
        control->SetText(app::FormatText(control->GetText(), value));
    }
}

// download_at_once takes precedence over the environment variable. The click is dispatched rather
// than made here, and it looks the window up again by handle, so nothing happens if the dialog is
// gone by then.
void CUpdateDlg::AnswerForTests() {
    // Automatic updates answer "Update now" the same way, once the dialog is up.
    const char* answer = offer_.download_at_once ? "btnUpdate" : std::getenv(kAnswerVariable);
    if (answer == nullptr || *answer == '\0') {
        return;
    }
    ui::Dispatch([handle = handle(), name = std::string(answer)] {
        ui::Window* window = ui::WindowFromHandle(handle);
        if (auto* button = window != nullptr ? window->FindControlAs<ui::Button>(name) : nullptr) {
            button->Click();
        }
    });
}

void CUpdateDlg::Show(const char* name, bool visible) {
    if (ui::Control* control = FindControl(name)) {
        control->SetVisible(visible);
    }
}

// btnLaterReminder closes without a stop, since StartDownload hides it; close and btnCancle stop a
// running download first.
void CUpdateDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnUpdate") {
        StartDownload();
    } else if (name == "btnLaterReminder") {
        Close(1);
    } else if (name == "btnClose" || name == "btnCancle") {
        StopDownload();
        Close(1);
    }
}

// Copies the offer into the worker so it never reads the dialog; the window shrinks by the scaled
// kDownloadShrinkPixels once the name and content are hidden.
void CUpdateDlg::StartDownload() {
    if (download_) {
        return;  // a second click before the buttons were hidden
    }
    for (const char* name : {"layName", "layContent", "btnLaterReminder", "btnUpdate"}) {
        Show(name, false);
    }
    Show("btnCancle", true);
    Show("layDownload", true);
    const auto [width, height] = GetWindowSize();
    ResizeWindow(width, height - ui::ScaleValue(kDownloadShrinkPixels));
    download_ = std::make_shared<UpdateDownload>(handle());
    worker_ = std::thread([download = download_, offer = offer_] {
        try {
            download->Run(offer);
        } catch (const std::exception& error) {
            app::LogLine("The setup download ended by an exception: %s", error.what());
            RemoveDownload(offer.setup_file);
        }
        download->MarkFinished();
    });
}

// stopping_ keeps a second stop, such as a button and then a close, from waiting again. Events are
// pumped until the worker finished or kDownloadStopWaitMs passed; a worker still running is
// detached.
void CUpdateDlg::StopDownload() {
    if (!worker_.joinable() || stopping_) {
        return;
    }
    stopping_ = true;
    const ui::WaitCursor cursor(handle());
    download_->Cancel();
    // The loop keeps running meanwhile, so the window stays drawn; the
    // worker's progress messages are still taken in.
    ui::PumpEventsUntil([this] { return download_->finished(); }, kDownloadStopWaitMs);
    if (download_->finished()) {
        worker_.join();
    } else {
        worker_.detach();
    }
}

std::intptr_t CUpdateDlg::OnClose(ui::Message& message, bool& handled) {
    // A close with wparam 0 counts as from outside; a download still running is then stopped
    // before the base class closes the window.
    const bool from_outside = message.wparam == 0;
    if (from_outside && worker_.joinable() && !stopping_ && !download_->finished()) {
        StopDownload();
    }
    return MyBaseWindow::OnClose(message, handled);
}

std::intptr_t CUpdateDlg::HandleCustomMessage(ui::Message& message, bool& handled) {
    handled = false;
    switch (message.id) {
        case kMsgUpdateProgress:
            if (auto* bar = FindControlAs<ui::Progress>("progress")) {
                bar->SetValue(static_cast<int>(message.wparam));
            }
            break;
        case kMsgUpdateDone:
            // The worker posts Done just before it returns, so this join is short.
            if (worker_.joinable()) {
                worker_.join();
            }
            downloaded_ = true;
            Close(1);
            break;
        case kMsgUpdateFailed:
            app::ShowMessageByKey("DownloadErr", handle(), app::MB_ICONINFORMATION);
            Close(1);
            break;
        default:
            break;
    }
    return 0;
}

// Runs the whole modal dialog through ui::Invoke; the dialog lives on that stack, so its
// destructor settles the worker before the result is returned. A failed Create returns false.
bool ShowUpdateDialog(ui::WindowHandle parent, const UpdateOffer& offer) {
    return ui::Invoke([&] {
        CUpdateDlg dialog(offer);
        if (!dialog.Create(parent, "", ui::kDialogStyle)) {
            return false;
        }
        dialog.CenterWindow();
        dialog.ShowModal();
        return dialog.downloaded();
    });
}

}  // namespace lumbra::update
