#include "provision/install_job.h"

#include <cstdio>

#include "app/log_file.h"
#include "app/message_dialog.h"
#include "platform/file_system.h"
#include "provision/bundle_staging.h"
#include "provision/download_progress_text.h"
#include "provision/file_downloader.h"
#include "provision/installed_files.h"
#include "provision/offline_release.h"
#include "provision/partial_downloads.h"
#include "provision/private_folder.h"
#include "provision/r2_downloader.h"
#include "provision/release_manifest.h"
#include "ui/window_registry.h"

namespace lumbra::provision {
namespace {

// The downloaded archive waits for its check and its extraction in a folder
// of its own inside the data folder: owner-only, under a name nobody can
// guess or take first, and gone with everything in it at the end.
constexpr char kDownloadPrefix[] = ".bundle-download-";

// The percentage of the bar, as the design computes it: single precision,
// truncated. Nothing while the total is unknown.
std::optional<int> Percent(std::uint64_t done, std::uint32_t total) {
    if (total == 0) {
        return std::nullopt;
    }
    return static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 100.0f);
}

}  // namespace

InstallJob::InstallJob(std::string url, BundleSource source, ObjectStoreAccess access,
                       std::string data_folder, ui::WindowHandle parent)
    : url_(std::move(url)),
      source_(source),
      access_(std::move(access)),
      data_folder_(std::move(data_folder)),
      parent_(parent) {}

int InstallJob::OnProgress(int, int, std::uint32_t done, std::uint32_t total, DownloadUser) {
    if (stop_) {
        return 1;
    }
    // Chunks arrive far more often than the bar can change; only a new
    // value is worth a message.
    const auto now = std::chrono::steady_clock::now();
    if (!download_started_) {
        download_started_ = now;
    }
    if (const auto percent = Percent(done, total);
        percent && last_percent_.exchange(*percent) != *percent) {
        // The pace over the whole download so far: steadier than the last
        // chunk's, and honest after a stall.
        const double seconds = std::chrono::duration<double>(now - *download_started_).count();
        DownloadProgress progress{done, total, seconds >= 0.5 ? done / seconds : 0.0};
        ui::PostMessage(dialog_, ui::Message{kMsgDownloadProgress, *percent, 0, progress});
    }
    return 0;
}

ui::WindowHandle InstallJob::owner() const {
    return ui::IsWindow(dialog_) ? dialog_ : parent_;
}

void InstallJob::CloseWithResult(int result) {
    ui::PostMessage(dialog_, ui::WM_CLOSE, result);
}

void InstallJob::MarkFinished() {
    finished_ = true;
}

std::string InstallJob::BundleName(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

const char* DownloadFailureKey(DownloadFailure failure) {
    switch (failure) {
        case DownloadFailure::NotVerified:
            return "DownloadNotVerified";
        case DownloadFailure::NoTrustedKey:
            return "NoReleaseKey";
        case DownloadFailure::CredentialRefused:
            return "DownloadCredentialRefused";
        case DownloadFailure::ProxyRefused:
            return "DownloadProxyRefused";
        case DownloadFailure::Certificate:
            return "DownloadCertificate";
        case DownloadFailure::NameNotResolved:
            return "DownloadNameNotResolved";
        case DownloadFailure::Timeout:
            return "DownloadTimeout";
        case DownloadFailure::Transfer:
            break;
    }
    return "DownloadErr";
}

DownloadFailure FailureOfTransfer(TransferFault fault) {
    switch (fault) {
        case TransferFault::CredentialRefused:
            return DownloadFailure::CredentialRefused;
        case TransferFault::ProxyRefused:
            return DownloadFailure::ProxyRefused;
        case TransferFault::Certificate:
            return DownloadFailure::Certificate;
        case TransferFault::NameNotResolved:
            return DownloadFailure::NameNotResolved;
        case TransferFault::Timeout:
            return DownloadFailure::Timeout;
        case TransferFault::None:
        case TransferFault::NotFound:
        case TransferFault::Other:
            break;
    }
    return DownloadFailure::Transfer;
}

void InstallJob::Fail(DownloadFailure failure) {
    // The dialog stays open until the user closes it; after Stop it is
    // closing already.
    if (!stop_) {
        ui::PostMessage(dialog_, kMsgDownloadFailed, static_cast<std::intptr_t>(failure));
    }
}

std::optional<TransferFailure> InstallJob::Download(const std::string& file,
                                                    const ArtefactEntry& entry) {
    if (!offline_folder_.empty()) {
        switch (CopyOfflineArtefact(offline_folder_, BundleName(url_), file, entry.size)) {
            case OfflineCopy::Copied:
                return std::nullopt;
            case OfflineCopy::WrongSize:
                app::LogLine("%s in the release folder %s is not the size the release names",
                             BundleName(url_).c_str(), offline_folder_.c_str());
                return TransferFailure{TransferFault::Other, 0, {}};
            case OfflineCopy::Missing:
                break;
        }
        app::LogLine("%s is missing from the release folder %s", BundleName(url_).c_str(),
                     offline_folder_.c_str());
        return TransferFailure{TransferFault::NotFound, 0, {}};
    }
    if (source_ == BundleSource::ObjectStore) {
        CR2Downloader downloader(this, 0);
        downloader.SetConfig(access_.account_id, access_.access_key, access_.secret_key,
                             access_.bucket);
        // Continued from what an interrupted download (of this run or an
        // earlier one) left; the whole is still checked against the manifest.
        if (auto partial = OpenPartialDownload(data_folder_, entry.sha256)) {
            if (downloader.DownloadResuming(BundleName(url_), *partial) == S_OK) {
                if (::rename(partial->path().c_str(), file.c_str()) == 0) {
                    return std::nullopt;
                }
                return TransferFailure{TransferFault::Other, 0, {}};
            }
            return downloader.failure();
        }
        if (downloader.Download(BundleName(url_), file) == S_OK) {
            return std::nullopt;
        }
        return downloader.failure();
    }
    CFileDownloader downloader(0, this);
    if (auto partial = OpenPartialDownload(data_folder_, entry.sha256)) {
        if (downloader.DownloadResuming(url_, *partial) == S_OK) {
            if (::rename(partial->path().c_str(), file.c_str()) == 0) {
                return std::nullopt;
            }
            return TransferFailure{TransferFault::Other, 0, {}};
        }
        return downloader.failure();
    }
    if (downloader.DownloadFile(url_, file, CreationDisposition::CreateAlways) == S_OK) {
        return std::nullopt;
    }
    return downloader.failure();
}

void InstallJob::Run() {
    const std::string name = BundleName(url_);
    // A release folder beside the program (or chosen by the user) stands in
    // for the servers; it is checked exactly as they are.
    const ManifestResult manifest = offline_folder_.empty()
                                        ? FetchCurrentReleaseManifest()
                                        : ReadOfflineReleaseManifest(offline_folder_);
    if (!manifest) {
        app::LogLine("%s is not installed: %s", name.c_str(),
                     ManifestFailureText(manifest.failure()));
        Fail(manifest.failure() == ManifestFailure::NoTrustedKey  ? DownloadFailure::NoTrustedKey
             : manifest.failure() == ManifestFailure::Unavailable ? DownloadFailure::Transfer
                                                                  : DownloadFailure::NotVerified);
        return;
    }
    const ArtefactEntry* entry = manifest->Find(name);
    if (entry == nullptr) {
        app::LogLine("%s is not installed: the release does not list it", name.c_str());
        Fail(DownloadFailure::NotVerified);
        return;
    }
    std::optional<PrivateFolder> folder;
    if (platform::CreateFolders(data_folder_)) {
        RemoveLeftovers(data_folder_, kDownloadPrefix);
        folder = PrivateFolder::Create(data_folder_, kDownloadPrefix);
    }
    if (!folder) {
        Fail(DownloadFailure::Transfer);
        return;
    }
    const std::string file = folder->path() + "/" + name;
    if (const auto failure = Download(file, *entry)) {
        if (!stop_) {
            app::LogLine("%s is not installed: %s", name.c_str(),
                         DescribeFailure(*failure).c_str());
        }
        {
            std::lock_guard lock(issuer_mutex_);
            failure_issuer_ = failure->issuer;
        }
        Fail(FailureOfTransfer(failure->fault));
        return;
    }
    if (const ArtefactCheck check = CheckArtefactFile(*manifest, name, file);
        check != ArtefactCheck::Matches) {
        // A folder source has no address to name.
        const std::string source = offline_folder_.empty() ? url_ : offline_folder_ + "/" + name;
        app::LogLine("%s %s; nothing was installed", source.c_str(), ArtefactCheckText(check));
        Fail(DownloadFailure::NotVerified);
        return;
    }
    ui::PostMessage(dialog_, kMsgInstalling);
    const int installed = ExtractBundleStaged(*this, file, data_folder_, FoldersOwnedBy(name));
    folder.reset();  // the archive goes before anybody looks at the disk again
    if (installed == 1 && !RecordInstalledFiles(data_folder_, name, FoldersOwnedBy(name))) {
        app::LogLine("%s: the record of the installed files could not be written", name.c_str());
    }
    if (installed == 0) {
        // After any message of the extraction itself.
        app::ShowMessageByKey("InstallSDKFail", owner(), app::MB_ICONINFORMATION);
    }
    CloseWithResult(1);
}

}  // namespace lumbra::provision
