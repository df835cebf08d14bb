#include "update/verified_download.h"

#include <unistd.h>

#include "app/log_file.h"
#include "platform/atomic_file.h"
#include "provision/code_signature.h"
#include "provision/file_downloader.h"
#include "provision/partial_file.h"

namespace lumbra::update {
namespace {

constexpr char kSignatureSuffix[] = ".sig";
constexpr char kPartialSuffix[] = ".upd";
constexpr char kResumeSuffix[] = ".part";
constexpr char kKeptReleaseSuffix[] = ".release.json";

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace

std::string SignaturePath(const std::string& target) {
    return target + kSignatureSuffix;
}

std::string KeptReleasePath(const std::string& target) {
    return target + kKeptReleaseSuffix;
}

void RemoveDownload(const std::string& target, bool keep_resumable) {
    if (!keep_resumable) {
        RemoveFile(target + kResumeSuffix);
    }
    const std::string release = KeptReleasePath(target);
    for (const std::string& path :
         {target, SignaturePath(target), release, SignaturePath(release)}) {
        RemoveFile(path);
        RemoveFile(path + kPartialSuffix);
    }
}

bool VerifyKeptFile(const std::string& target, std::string_view public_key) {
    const auto contents = platform::ReadWholeFile(SignaturePath(target));
    if (!contents) {
        return false;
    }
    const auto signature = provision::ParseSignatureFile(*contents);
    return signature && provision::VerifyFileSignature(target, *signature, public_key);
}

std::int32_t DownloadVerifiedFile(const std::string& url, const std::string& target,
                                  std::string_view public_key,
                                  provision::IDownLoadCallBack* callback,
                                  provision::DownloadUser user) {
    // The signature is small: it is fetched without reporting, so the
    // caller's progress follows the file alone.
    provision::CFileDownloader signature_download(user, nullptr);
    provision::CFileDownloader file_download(user, callback);
    if (signature_download.DownloadFile(url + kSignatureSuffix, SignaturePath(target),
                                        provision::CreationDisposition::CreateAlways) !=
        provision::S_OK) {
        RemoveDownload(target);
        return provision::E_FAIL;
    }
    // The file continues from what an interrupted download left beside the
    // target (kept owner-only between runs); its signature is checked on the
    // whole as before, and a file that fails it is not continued again.
    bool complete = false;
    if (auto partial = provision::PartialFile::Open(target + kResumeSuffix)) {
        if (file_download.DownloadResuming(url, *partial) != provision::S_OK) {
            RemoveFile(SignaturePath(target));
            return provision::E_FAIL;  // what arrived stays for the next attempt
        }
        complete = ::rename(partial->path().c_str(), target.c_str()) == 0;
    } else {
        complete =
            file_download.DownloadFile(url, target, provision::CreationDisposition::CreateAlways) ==
            provision::S_OK;
    }
    if (complete && VerifyKeptFile(target, public_key)) {
        return provision::S_OK;
    }
    if (complete) {
        app::LogLine("%s did not verify against the update key and was removed", url.c_str());
    }
    RemoveDownload(target);
    return provision::E_FAIL;
}

}  // namespace lumbra::update
