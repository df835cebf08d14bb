#include "provision/install_job.h"

#include "app/message_dialog.h"
#include "platform/known_folders.h"
#include "provision/bundle_staging.h"
#include "provision/file_downloader.h"
#include "provision/r2_downloader.h"
#include "ui/window_registry.h"

namespace lumbra::provision {
namespace {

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
    if (const auto percent = Percent(done, total);
        percent && last_percent_.exchange(*percent) != *percent) {
        ui::PostMessage(dialog_, kMsgDownloadProgress, *percent);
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

std::string InstallJob::TemporaryFile(const std::string& url) {
    const auto slash = url.rfind('/');
    const std::string name =
        slash == std::string::npos ? std::string("downloadinstall.exe") : url.substr(slash + 1);
    const auto temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    return temp.value_or("/tmp") + "/" + name;
}

bool InstallJob::Download(const std::string& file) {
    if (source_ == BundleSource::ObjectStore) {
        const auto slash = url_.rfind('/');
        const std::string key = slash == std::string::npos ? url_ : url_.substr(slash + 1);
        CR2Downloader downloader(this, 0);
        downloader.SetConfig(access_.account_id, access_.access_key, access_.secret_key,
                             access_.bucket);
        return downloader.Download(key, file) == S_OK;
    }
    CFileDownloader downloader(0, this);
    return downloader.DownloadFile(url_, file, CreationDisposition::CreateAlways) == S_OK;
}

void InstallJob::Run() {
    const std::string file = TemporaryFile(url_);
    if (!Download(file)) {
        // The dialog stays open until the user closes it; after Stop it is
        // closing already.
        if (!stop_) {
            ui::PostMessage(dialog_, kMsgDownloadFailed);
        }
        return;
    }
    ui::PostMessage(dialog_, kMsgInstalling);
    if (ExtractBundleStaged(*this, file, data_folder_) == 0) {
        // After any message of the extraction itself.
        app::ShowMessageByKey("InstallSDKFail", owner(), app::MB_ICONINFORMATION);
    }
    CloseWithResult(1);
}

}  // namespace lumbra::provision
