#pragma once
// Downloads of code from the update server. The detached signature
// "<address>.sig" comes first (a release without one is refused before its
// file is fetched), then the file itself through CFileDownloader, which
// reports to the caller's callback and moves it into place only when
// complete; then the file is checked against the signature. The signature is
// kept beside the file as "<target>.sig", so the file can be checked again
// right before it runs.
//
// A file that does not verify, or a download that fails or is cancelled,
// leaves nothing behind: the file, its signature and both partial ".upd"
// files are removed. Such a download counts as failed.

#include <cstdint>
#include <string>
#include <string_view>

#include "provision/download_callback.h"

namespace lumbra::update {

// S_OK when `target` holds the verified file, E_FAIL otherwise.
std::int32_t DownloadVerifiedFile(const std::string& url, const std::string& target,
                                  std::string_view public_key,
                                  provision::IDownLoadCallBack* callback,
                                  provision::DownloadUser user);

// True when `target` verifies against the signature kept beside it.
bool VerifyKeptFile(const std::string& target, std::string_view public_key);

// "<target>.sig".
std::string SignaturePath(const std::string& target);

// "<target>.release.json": the release manifest `target` was checked
// against, kept beside it with its own ".sig" (release_check.h).
std::string KeptReleasePath(const std::string& target);

// Removes the file, its signature, the release manifest kept beside it and
// what partial downloads left of them; with `keep_resumable`, not the
// "<target>.part" an interrupted download keeps to continue from.
void RemoveDownload(const std::string& target, bool keep_resumable = false);

}  // namespace lumbra::update
