/*
 * Runs the installer dialog on the UI thread and one InstallJob on a worker thread. The dialog
 * builds the job with this program's bundle source and any offline release folder, starts the
 * worker once the window exists, and turns the job's posted messages into bar, detail and hint
 * updates. Stop, Close and a close from outside set the extraction stop flag and the job's stop
 * flag. They then pump events for up to kWorkerStopWaitMs until the worker marks itself finished,
 * and join it, or detach it once that time has passed. After a failed download, a folder the user
 * chooses replaces the job with a fresh one on a new worker.
 */
#include "provision/installer_dialog.h"

#include "app/app_context.h"
#include "app/language_file.h"
#include "provision/archive_callbacks.h"
#include "provision/download_progress_text.h"
#include "provision/extraction_stop.h"
#include "provision/offline_release.h"
#include "ui/controls.h"
#include "ui/folder_chooser.h"
#include "ui/ui_thread.h"

namespace lumbra::provision {
namespace {

// Extraction progress: bytes unpacked so far (low 32 bits).
constexpr std::uint32_t kMsgExtractionProgress = ui::WM_USER + 9;

// A function-local static, so one test observer is shared by every dialog and outlives any one of
// them.
std::function<void(const InstallerView&)>& ViewObserver() {
    static std::function<void(const InstallerView&)> observer;
    return observer;
}

BundleSource SourceOfThisProgram() {
    // One program kind takes bundles from the object store; every other kind uses the download
    // server.
    return app::App().program == app::ProgramKind::Corvane ? BundleSource::ObjectStore
                                                           : BundleSource::DownloadServer;
}

}  // namespace

// url and access are copied into url_ and access_ before being moved into the job, which relies on
// job_ being declared after those members.
CInstEdge::CInstEdge(std::string url, ObjectStoreAccess access, ui::WindowHandle parent)
    : url_(url),
      access_(access),
      parent_(parent),
      job_(std::make_shared<InstallJob>(std::move(url), SourceOfThisProgram(), std::move(access),
                                        app::App().data_folder, parent)) {
    // The job takes whatever offline release folder is found now; a folder chosen later replaces
    // the whole job.
    job_->set_offline_folder(FindOfflineRelease(app::App()));
}

CInstEdge::~CInstEdge() {
    if (worker_.joinable()) {
        // Only a finished worker is joined, so destroying the dialog never blocks on a running
        // transfer.
        if (job_->finished()) {
            worker_.join();
        } else {
            // Past the bound: the worker goes on alone with its own
            // reference to the job and ends with the transfer or the process.
            worker_.detach();
        }
    }
}

std::string CInstEdge::GetWindowClassName() const {
    return kInstallerWindowClass;
}

void CInstEdge::SetViewObserver(std::function<void(const InstallerView&)> observer) {
    ViewObserver() = std::move(observer);
}

void CInstEdge::OnWindowInit() {
    // A window initialised a second time does not start a second worker.
    if (worker_.joinable()) {
        return;
    }
    if (ui::Control* hint = FindControl("hint")) {
        // The layout's hint is kept so that a retry from a folder can show it again.
        downloading_hint_ = hint->GetText();
    }
    StartWorker();
}

void CInstEdge::StartWorker() {
    // The handle is set before the thread starts, since the job keeps dialog_ as a plain field
    // that it reads from the worker.
    job_->set_dialog(handle());
    Report();
    // The lambda holds its own shared_ptr, so a detached worker keeps its job alive after the
    // dialog and its job_ are gone.
    worker_ = std::thread([job = job_] {
        try {
            job->Run();
        } catch (...) {
            // A thread must not end in an exception; the dialog closes as
            // after any failure.
            job->CloseWithResult(1);
        }
        // Reached after a normal end and after an exception, so WaitForWorker and the destructor
        // can rely on finished().
        job->MarkFinished();
    });
}

void CInstEdge::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    // Close and Stop behave the same: stop the worker, wait within the bound, then close with
    // result 1.
    if (name == "btnClose" || name == "btnStop") {
        Stop();
    } else if (name == "btnFromFolder") {
        InstallFromChosenFolder();
    }
}

void CInstEdge::InstallFromChosenFolder() {
    const auto folder = ui::ChooseFolder(handle(), app::GetText("OfflineFolderTitle", "UI"));
    // A cancelled chooser, or a Stop already under way, leaves the dialog as it is.
    if (!folder || stopping_) {
        return;
    }
    FinishWorker();  // the failed run has ended already
    if (ui::Control* button = FindControl("btnFromFolder")) {
        button->SetVisible(false);
    }
    // The new job replaces the old one; the old job lives on only in the reference held by a
    // detached worker, if there is one.
    job_ = std::make_shared<InstallJob>(url_, SourceOfThisProgram(), access_,
                                        app::App().data_folder, parent_);
    job_->set_offline_folder(*folder);
    ShowBar(true);
    SetBar(0);
    // Shows the layout's hint again in place of the failure text.
    SetHint(downloading_hint_);
    StartWorker();
}

void CInstEdge::Stop() {
    if (stopping_) {
        return;  // a second click while the first still waits
    }
    stopping_ = true;
    // The extraction stop flag is process-wide; ShowInstaller clears it before the next dialog
    // starts.
    SetExtractionStop(true);
    job_->RequestStop();
    if (worker_.joinable()) {
        WaitForWorker();
    }
    // The dialog closes whether the worker was joined or detached.
    Close(1);
}

void CInstEdge::WaitForWorker() {
    // The loop keeps running meanwhile: the worker's posted messages and the
    // message boxes it shows on this thread must not wait for us.
    const ui::WaitCursor cursor(handle());
    // Returns once the worker has finished or after kWorkerStopWaitMs (30 seconds), whichever
    // comes first.
    ui::PumpEventsUntil([this] { return job_->finished(); }, kWorkerStopWaitMs);
    if (job_->finished()) {
        worker_.join();
    } else {
        // A worker still running after the wait is detached and keeps its job through its own
        // reference.
        worker_.detach();
    }
}

void CInstEdge::FinishWorker() {
    if (worker_.joinable()) {
        WaitForWorker();
    }
}

std::intptr_t CInstEdge::OnClose(ui::Message& message, bool& handled) {
    const bool from_outside = message.wparam == 0;
    // Only a close from outside (wparam 0), while an unfinished worker runs and no Stop is under
    // way, becomes Stop; every other close goes on to the base window.
    if (from_outside && !stopping_ && worker_.joinable() && !job_->finished()) {
        handled = true;
        Stop();
        return 0;
    }
    // The wait cursor set during the extraction is dropped before the window is destroyed.
    wait_cursor_.reset();
    return MyBaseWindow::OnClose(message, handled);  // destroys the window
}

std::intptr_t CInstEdge::HandleCustomMessage(ui::Message& message, bool& handled) {
    switch (message.id) {
        case kMsgDownloadProgress:
            SetBar(static_cast<int>(message.wparam));
            // The bar follows wparam either way; the detail line changes only when the payload
            // holds a DownloadProgress.
            if (const auto* progress = std::any_cast<DownloadProgress>(&message.payload)) {
                SetDetail(ProgressDetail(*progress, app::GetText("InstallProgressDetail", "UI"),
                                         app::GetText("InstallProgressSize", "UI")));
            }
            break;
        case kMsgDownloadFailed: {
            ShowBar(false);
            SetDetail("");
            // wparam carries the failure's integer value as the job posted it.
            const auto failure = static_cast<DownloadFailure>(message.wparam);
            std::string hint = app::GetText(DownloadFailureKey(failure), "Message");
            // The certificate's text names who issued the one presented.
            if (const auto at = hint.find("%s"); at != std::string::npos) {
                // Only the first "%s" is replaced, and an empty issuer shows as "?".
                const std::string issuer = job_->failure_issuer();
                hint.replace(at, 2, issuer.empty() ? "?" : issuer);
            }
            SetHint(hint);
            // The folder button appears only after a failure and leads to InstallFromChosenFolder.
            if (ui::Control* button = FindControl("btnFromFolder")) {
                button->SetVisible(true);
            }
            break;
        }
        case kMsgInstalling:
            // The wait cursor is created once and lasts until OnClose.
            if (!wait_cursor_) {
                wait_cursor_.emplace(handle());
            }
            SetBar(0);
            SetDetail("");
            SetHint(app::GetText("Installing", "UI"));
            break;
        case kMsgExtractionProgress: {
            // Both values are cut to 32 bits to match the message; for example 50,000,000 bytes
            // done of 200,000,000 gives 25. A total of zero leaves the bar as it is.
            const auto total = static_cast<std::uint32_t>(job_->total_size());
            if (total != 0) {
                const auto done = static_cast<std::uint32_t>(message.wparam);
                SetBar(static_cast<int>(static_cast<float>(done) / static_cast<float>(total) *
                                        100.0f));
            }
            break;
        }
        default:
            return 0;
    }
    // Each handled message reports the new view to a test observer; unknown ids return early
    // without reporting.
    Report();
    handled = true;
    return 0;
}

void CInstEdge::SetBar(int percent) {
    if (auto* bar = FindControlAs<ui::Progress>("progress")) {
        bar->SetValue(percent);
    }
}

void CInstEdge::SetDetail(const std::string& text) {
    if (ui::Control* detail = FindControl("detail")) {
        detail->SetText(text);
    }
}

void CInstEdge::SetHint(const std::string& text) {
    if (ui::Control* hint = FindControl("hint")) {
        hint->SetText(text);
    }
}

void CInstEdge::ShowBar(bool visible) {
    if (ui::Control* bar = FindControl("progress")) {
        bar->SetVisible(visible);
    }
}

void CInstEdge::Report() {
    // Without an observer no control is read.
    if (!ViewObserver()) {
        return;
    }
    InstallerView view;
    if (auto* bar = FindControlAs<ui::Progress>("progress")) {
        view.bar_visible = bar->IsVisible();
        view.bar = bar->GetValue();
    }
    if (ui::Control* hint = FindControl("hint")) {
        view.hint = hint->GetText();
    }
    ViewObserver()(view);
}

void ShowInstaller(ui::WindowHandle parent, const std::string& url,
                   const ObjectStoreAccess& access) {
    // The dialog lives on the stack inside the call run on the UI thread, and ShowInstaller waits
    // for that call to end.
    ui::Invoke([&] {
        CInstEdge dialog(url, access, parent);
        // A stopped installation's flag must not stop this one.
        SetExtractionStop(false);
        if (!dialog.Create(parent, "", ui::kDialogStyle)) {
            return;
        }
        dialog.CenterWindow();
        dialog.ShowModal();
        // Runs before the dialog's destructor, so that destructor only joins a finished worker or
        // detaches one that passed the bound.
        dialog.FinishWorker();
    });
}

}  // namespace lumbra::provision
