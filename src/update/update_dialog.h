#pragma once
// The update dialog: what is new in the versions published after the
// running one, and on request the download of the setup program with a
// progress bar. It does not run the setup: it reports whether the download
// completed (and verified), and its caller has the setup start when Corvane
// ends. The download takes the release manifest first and fetches the setup
// only when the release's setup is not older than the running program; the
// setup counts as downloaded only when it matches the release and its own
// signature.
//
// States: offering (change log, "btnUpdate" and "btnLaterReminder") ->
// downloading ("layDownload" with "progress", "btnCancle"; the window is
// 200 logical pixels shorter) -> closed, downloaded or not. There is no way
// back from downloading to offering.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "app/base_window.h"
#include "app/deployment_settings.h"
#include "provision/download_callback.h"
#include "update/release_check.h"

namespace lumbra::update {

inline constexpr char kUpdateLayout[] = "dlg_update.xml";
// Posted to the dialog by its download: progress (wParam: percent), done,
// failed (not after a cancel).
inline constexpr std::uint32_t kMsgUpdateProgress = ui::WM_USER + 1;
inline constexpr std::uint32_t kMsgUpdateDone = ui::WM_USER + 2;
inline constexpr std::uint32_t kMsgUpdateFailed = ui::WM_USER + 3;
// How much shorter the window gets when the download starts, before scaling.
inline constexpr int kDownloadShrinkPixels = 200;
// How long Close and Cancel wait for the download to stop.
inline constexpr int kDownloadStopWaitMs = 30000;
// Test hook: the name of a button ("btnUpdate", "btnLaterReminder") that the
// dialog clicks itself once it is shown, so a test of the whole program can
// answer it.
inline constexpr char kAnswerVariable[] = "LUMBRA_TEST_UPDATE_ANSWER";

// done x 100 / total in single precision, rounded half up (49.5 % is 50);
// 0 when nothing is announced, at most 100.
unsigned RoundedPercent(std::uint32_t done, std::uint32_t total);

// What the dialog offers and where the setup program goes.
struct UpdateOffer {
    std::string change_log_url;
    std::string setup_url;
    std::string setup_file;
    std::string running_version;
    std::string new_version;             // shown in "newVersion"; may be empty
    ReleaseTrust release;                // the update key, the manifest and its serial
    app::DeploymentSettings deployment;  // the text client's credentials
    bool download_at_once = false;       // automatic updates: no question first
};

// The download in flight. Shared by the dialog and its worker, so a worker
// that outlives the dialog's wait still has it; it reaches the dialog only
// through messages posted to the dialog's window, which are dropped once the
// window is gone.
class UpdateDownload final : public provision::IDownLoadCallBack {
  public:
    explicit UpdateDownload(ui::WindowHandle dialog) : dialog_(dialog) {}

    // Posts the rounded percentage to the dialog; 1 (stop) once cancelled.
    int OnProgress(int failed, int reserved, std::uint32_t done, std::uint32_t total,
                   provision::DownloadUser user) override;
    int OnStatus(int, provision::DownloadUser) override { return 0; }
    int OnStart(const std::string&, std::uint32_t, provision::DownloadUser) override { return 0; }
    int OnFinish(provision::DownloadUser) override { return 0; }

    // Removes any earlier setup program, downloads the release manifest and
    // the new setup, checks them, and posts done, or failed unless
    // cancelled.
    void Run(const UpdateOffer& offer);

    void Cancel() { cancel_ = true; }
    bool cancelled() const { return cancel_; }
    // Set by the worker as its last step.
    void MarkFinished() { finished_ = true; }
    bool finished() const { return finished_; }

  private:
    ui::WindowHandle dialog_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
};

class CUpdateDlg : public app::MyBaseWindow {
  public:
    explicit CUpdateDlg(UpdateOffer offer);
    ~CUpdateDlg() override;

    std::string GetSkinFile() const override { return kUpdateLayout; }
    void OnWindowInit() override;
    void OnClick(ui::TNotify& notify) override;
    std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override;
    // A close from outside (the window manager, Alt+F4) during the download
    // is taken as Cancel.
    std::intptr_t OnClose(ui::Message& message, bool& handled) override;

    bool downloaded() const { return downloaded_; }
    const std::string& change_log() const { return change_log_; }

  private:
    void StartDownload();
    void StopDownload();
    void Show(const char* name, bool visible);
    void FillFormat(const char* name, const std::string& value);
    // Clicks "btnUpdate" by itself for automatic updates, or the button a
    // test names in kAnswerVariable.
    void AnswerForTests();

    UpdateOffer offer_;
    std::string change_log_;
    std::shared_ptr<UpdateDownload> download_;
    std::thread worker_;
    bool stopping_ = false;
    bool downloaded_ = false;
};

// Shows the dialog modally, owned by `parent`, and returns whether the setup
// program was downloaded. The dialog is gone when it returns.
bool ShowUpdateDialog(ui::WindowHandle parent, const UpdateOffer& offer);

}  // namespace lumbra::update
