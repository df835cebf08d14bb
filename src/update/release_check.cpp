/*
 * Fetches and accepts the signed release manifest and checks downloaded artefacts against it.
 * FetchRelease asks the update server directly. DownloadReleaseBeside saves the manifest and its
 * signature next to a downloaded file, then hands off to ReadReleaseBeside, which also serves the
 * later offline check. Both paths therefore reach AcceptReleaseManifest with the same key,
 * registry and program folder from SourceOf, and each refusal is logged with where the manifest
 * came from.
 */
#include "update/release_check.h"

#include <unistd.h>

#include "app/app_context.h"
#include "app/log_file.h"
#include "platform/atomic_file.h"
#include "provision/file_downloader.h"
#include "update/verified_download.h"
#include "update/version_compare.h"

namespace lumbra::update {
namespace {

constexpr char kSignatureSuffix[] = ".sig";

// A manifest is small; an answer that grows past the bound is cut off
// instead of filling the disk.
class ManifestSizeLimit final : public provision::IDownLoadCallBack {
  public:
    int OnStatus(int, provision::DownloadUser) override { return 0; }
    int OnStart(const std::string&, std::uint32_t, provision::DownloadUser) override { return 0; }
    int OnProgress(int, int, std::uint32_t done, std::uint32_t total,
                   provision::DownloadUser) override {
        // A non-zero answer cuts the transfer off, whether the bytes received or the announced
        // total pass kMaxManifestBytes.
        return done > provision::kMaxManifestBytes || total > provision::kMaxManifestBytes ? 1 : 0;
    }
    int OnFinish(provision::DownloadUser) override { return 0; }
};

provision::ManifestSource SourceOf(const ReleaseTrust& trust) {
    return provision::ManifestSource{trust.public_key, trust.registry, app::App().program_folder};
}

provision::ManifestResult Logged(provision::ManifestResult result, const char* where) {
    // Only refusals are logged, and the detail follows " - " only when there is one.
    if (!result) {
        app::LogLine("The release manifest %s was not accepted: %s%s%s", where,
                     provision::ManifestFailureText(result.failure()),
                     result.detail().empty() ? "" : " - ", result.detail().c_str());
    }
    return result;
}

bool Download(const std::string& url, const std::string& target) {
    ManifestSizeLimit limit;
    // Each download gets its own limit, and CreateAlways replaces any earlier file at the target.
    provision::CFileDownloader downloader(0, &limit);
    return downloader.DownloadFile(url, target, provision::CreationDisposition::CreateAlways) ==
           provision::S_OK;
}

}  // namespace

provision::ManifestResult FetchRelease(const ReleaseTrust& trust, const std::atomic<bool>* stop) {
    provision::ManifestSource source = SourceOf(trust);
    return Logged(provision::FetchReleaseManifest(trust.update_server, source, stop),
                  "of the update server");
}

provision::ManifestResult DownloadReleaseBeside(const ReleaseTrust& trust,
                                                const std::string& file) {
    // An empty key is refused before any network traffic, since no signature could be verified
    // with it.
    if (trust.public_key.empty()) {
        // Nothing could be trusted; said before anything is fetched.
        return Logged(provision::ManifestFailure::NoTrustedKey, "of the update server");
    }
    const std::string url = provision::ReleaseManifestUrl(trust.update_server);
    const std::string kept = KeptReleasePath(file);
    // The signature is fetched only after the manifest succeeds. On either failure the ".upd"
    // files beside both targets are removed.
    if (!Download(url, kept) || !Download(url + kSignatureSuffix, kept + kSignatureSuffix)) {
        ::unlink((kept + ".upd").c_str());
        ::unlink((kept + kSignatureSuffix + ".upd").c_str());
        return Logged(provision::ManifestFailure::Unavailable, "of the update server");
    }
    // The fresh download is read back from disk rather than checked in memory, so the first check
    // and the one right before running follow one path.
    return ReadReleaseBeside(trust, file);
}

provision::ManifestResult ReadReleaseBeside(const ReleaseTrust& trust, const std::string& file) {
    const std::string kept = KeptReleasePath(file);
    const auto json = platform::ReadWholeFile(kept);
    const auto signature = platform::ReadWholeFile(kept + kSignatureSuffix);
    // A kept manifest over the download bound is refused just like a missing one, as Unavailable.
    if (!json || !signature || json->size() > provision::kMaxManifestBytes) {
        return Logged(provision::ManifestFailure::Unavailable, "kept beside the download");
    }
    provision::ManifestSource source = SourceOf(trust);
    return Logged(provision::AcceptReleaseManifest(*json, *signature, source),
                  "kept beside the download");
}

std::string ReleasedVersion(const provision::ReleaseManifest& release, std::string_view name) {
    const provision::ArtefactEntry* entry = release.Find(name);
    // A release that lists no such artefact gives "", which IsNotOlder then refuses.
    return entry != nullptr ? entry->version : std::string();
}

bool IsNotOlder(std::string_view version, std::string_view lowest) {
    return !version.empty() && CompareVersions(version, lowest) >= 0;
}

bool IsReleasedArtefact(const provision::ReleaseManifest& release, std::string_view name,
                        const std::string& file, std::string_view lowest) {
    const std::string name_text(name);
    const std::string version = ReleasedVersion(release, name);
    // The version floor is checked before the file is hashed, so an old entry is refused without
    // reading the file.
    if (!IsNotOlder(version, lowest)) {
        app::LogLine("%s %s of the release is older than %s and is not used", name_text.c_str(),
                     version.c_str(), std::string(lowest).c_str());
        return false;
    }
    const provision::ArtefactCheck check = provision::CheckArtefactFile(release, name, file);
    // Any result other than Matches is refused, and its text goes to the log.
    if (check != provision::ArtefactCheck::Matches) {
        app::LogLine("%s is not the one of the release (%s) and is not used", name_text.c_str(),
                     provision::ArtefactCheckText(check));
        return false;
    }
    return true;
}

}  // namespace lumbra::update
