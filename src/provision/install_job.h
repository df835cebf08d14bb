#pragma once
// What the installer dialog shares with its worker thread. The dialog holds
// one reference and the worker another, so everything the worker touches
// stays valid until it ends, also when the dialog closed before (Stop and
// Close give up waiting after 30 seconds; a failed extraction closes the
// dialog before the worker shows its last message).
//
// The worker reaches the dialog only through its window handle: the
// download's progress, the hint line and the closing arrive there as posted
// messages, and a message for a dialog that is gone is dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "provision/archive_extract.h"
#include "provision/download_callback.h"
#include "provision/object_store_access.h"
#include "provision/release_manifest.h"
#include "provision/transfer_fault.h"
#include "ui/messages.h"

namespace lumbra::provision {

// Messages of the worker to its dialog (WM_USER + 9 carries the extraction's
// progress, see archive_callbacks.h).
// wparam: percent; payload: DownloadProgress.
inline constexpr std::uint32_t kMsgDownloadProgress = ui::WM_USER + 40;
inline constexpr std::uint32_t kMsgDownloadFailed = ui::WM_USER + 41;    // wparam: DownloadFailure
inline constexpr std::uint32_t kMsgInstalling = ui::WM_USER + 42;

// Why nothing was installed, each with its own text in the hint line.
enum class DownloadFailure : int {
    Transfer,      // "DownloadErr": the bytes (or the release manifest) did not arrive
    NotVerified,   // "DownloadNotVerified": they do not match the signed release
    NoTrustedKey,  // "NoReleaseKey": this build trusts no release key at all
    // Transfers that failed for a reason the user can act on.
    CredentialRefused,  // "DownloadCredentialRefused": the store refused the credentials
    ProxyRefused,       // "DownloadProxyRefused"
    Certificate,        // "DownloadCertificate": with the presented certificate's issuer
    NameNotResolved,    // "DownloadNameNotResolved"
    Timeout,            // "DownloadTimeout"
};

// The failure a transfer fault is shown as.
DownloadFailure FailureOfTransfer(TransferFault fault);

// The language key of a failure's text (section "Message").
const char* DownloadFailureKey(DownloadFailure failure);

// How the bundle's bytes arrive: from the object store under the address's
// last path segment (Corvane), or from the address itself over HTTP or HTTPS,
// as the address says (Parlette). Either way they count only once they match
// the signed release manifest.
enum class BundleSource { ObjectStore, DownloadServer };

class InstallJob final : public IR2DownloadCallBack,
                         public IDownLoadCallBack,
                         public ExtractionHost {
  public:
    InstallJob(std::string url, BundleSource source, ObjectStoreAccess access,
               std::string data_folder, ui::WindowHandle parent);

    void set_dialog(ui::WindowHandle dialog) { dialog_ = dialog; }
    // A release folder to install from instead of the servers; set before
    // the worker starts.
    void set_offline_folder(std::string folder) { offline_folder_ = std::move(folder); }

    // ---- The download's callbacks, on the transfer's thread.
    int OnStatus(int, DownloadUser) override { return 0; }
    int OnStart(const std::string&, std::uint32_t, DownloadUser) override { return 0; }
    // 1 once Stop was pressed; otherwise the bar follows the bytes.
    int OnProgress(int failed, int reserved, std::uint32_t done, std::uint32_t total,
                   DownloadUser user) override;
    int OnFinish(DownloadUser) override { return 0; }

    // ---- What the extraction asks of the dialog, on the worker's thread.
    // The dialog while it exists, else the dialog's own owner.
    ui::WindowHandle owner() const override;
    void CloseWithResult(int result) override;
    std::string bundle_url() const override { return url_; }
    void set_total_size(std::uint64_t total) override { total_ = total; }

    std::uint64_t total_size() const { return total_; }
    void RequestStop() { stop_ = true; }
    bool stop_requested() const { return stop_; }

    // ---- The worker's end.
    void MarkFinished();
    bool finished() const { return finished_; }
    // Who issued the certificate that did not verify; read once the failure
    // was reported.
    std::string failure_issuer() const {
        std::lock_guard lock(issuer_mutex_);
        return failure_issuer_;
    }

    // The body of the worker thread: the signed release manifest first, then
    // the bundle into a private folder of the data folder; only when its
    // bytes match the manifest is it unpacked into the data folder. The
    // archive is removed at the end, whatever the outcome; then the dialog
    // closes (or, after a failed download or check, waits for the user).
    void Run();

    // The bundle's name: the address's last path segment (the whole text
    // for a bare name).
    static std::string BundleName(const std::string& url);

  private:
    // Nothing once the bundle is in `file`; otherwise why it is not.
    std::optional<TransferFailure> Download(const std::string& file, const ArtefactEntry& entry);
    void Fail(DownloadFailure failure);

    const std::string url_;
    const BundleSource source_;
    const ObjectStoreAccess access_;
    const std::string data_folder_;
    const ui::WindowHandle parent_;
    std::string offline_folder_;
    ui::WindowHandle dialog_ = 0;  // set before the worker starts
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<int> last_percent_{-1};
    // When the first bytes arrived; the download's thread only.
    std::optional<std::chrono::steady_clock::time_point> download_started_;
    std::atomic<bool> finished_{false};
    mutable std::mutex issuer_mutex_;
    std::string failure_issuer_;
};

}  // namespace lumbra::provision
