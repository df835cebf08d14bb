#pragma once
// The installer dialog: downloads one runtime bundle into a private folder
// of the data folder, checks it against the signed release manifest and
// unpacks it into the data folder, with a progress bar that follows the
// download and then the extraction, a hint line, and Stop and Close buttons. Both programs share
// it; Corvane fetches the bundle from the object store, Parlette from the download server's
// address.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/base_window.h"
#include "provision/install_job.h"
#include "provision/object_store_access.h"
#include "ui/wait_cursor.h"

namespace lumbra::provision {

inline constexpr char kInstallerLayout[] = "dlg_install_edge.xml";
// How long Stop and Close wait for the worker before the dialog closes anyway.
inline constexpr int kWorkerStopWaitMs = 30000;

// What the user sees of the dialog, for tests that watch it change.
struct InstallerView {
    bool bar_visible = true;
    int bar = 0;
    std::string hint;
};

class CInstEdge : public app::MyBaseWindow {
  public:
    CInstEdge(std::string url, ObjectStoreAccess access, ui::WindowHandle parent);
    ~CInstEdge() override;

    std::string GetWindowClassName() const override;
    std::string GetSkinFile() const override { return kInstallerLayout; }
    void OnWindowInit() override;
    void OnClick(ui::TNotify& notify) override;
    std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override;
    // A close that does not come from the dialog itself (the window manager's
    // close, Alt+F4) while the worker runs is taken as Stop.
    std::intptr_t OnClose(ui::Message& message, bool& handled) override;

    // After the modal loop: waits, within the same bound as Stop, for a
    // worker that still runs (it may be showing its last message), so the
    // caller finds the disk as the installation left it.
    void FinishWorker();

    // Test hook: called on the UI thread each time the bar or the hint line
    // changes.
    static void SetViewObserver(std::function<void(const InstallerView&)> observer);

  private:
    void StartWorker();
    // After a failed download: the same bundle from a release folder the
    // user chooses, checked as a download is.
    void InstallFromChosenFolder();
    void Stop();
    void WaitForWorker();
    void SetBar(int percent);
    void SetHint(const std::string& text);
    // The line under the bar: sizes, pace and time left of the download.
    void SetDetail(const std::string& text);
    void ShowBar(bool visible);
    void Report();

    const std::string url_;
    const ObjectStoreAccess access_;
    const ui::WindowHandle parent_;
    std::shared_ptr<InstallJob> job_;
    std::string downloading_hint_;  // the layout's first hint
    std::thread worker_;
    bool stopping_ = false;
    std::optional<ui::WaitCursor> wait_cursor_;  // from the extraction to the end
};

// Shows the installer modally for `url` and returns when it has closed; the
// callers look at the disk afterwards. Runs the dialog on the user-interface
// thread; a worker thread that calls it waits there meanwhile.
void ShowInstaller(ui::WindowHandle parent, const std::string& url,
                   const ObjectStoreAccess& access);

}  // namespace lumbra::provision
