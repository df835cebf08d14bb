#pragma once
// CFileDownloader: downloads one file over HTTP into "<target>.upd" and moves
// that into place only when every announced byte has arrived, reporting
// through IDownLoadCallBack:
//
//   OnStatus(HTTP status)  once the answer's headers are in;
//   OnStart(path, length)  when the status is 200 and a Content-Length came;
//   OnProgress(failed, 0, written, length) after every block of up to 8 KiB;
//   OnFinish()             when written equals length;
//   OnStatus(500)          after any failure past the address check.
//
// The address is fetched with its own scheme and port, and https with
// certificate checks. The ".upd" file is owner-only; it is left on disk when
// the download fails or is cancelled (the caller removes it when it wants
// to), and the target is touched only by the final move.

#include <cstdint>
#include <string>

#include "provision/download_callback.h"
#include "provision/partial_file.h"
#include "provision/transfer_fault.h"

namespace lumbra::provision {

// How the ".upd" file is opened, numbered as the design's file creation
// dispositions. Every caller passes CreateAlways.
enum class CreationDisposition {
    CreateNew = 1,
    CreateAlways = 2,
    OpenExisting = 3,
    OpenAlways = 4,
    TruncateExisting = 5,
};

class CFileDownloader {
  public:
    CFileDownloader(DownloadUser user, IDownLoadCallBack* callback)
        : user_(user), callback_(callback) {}

    // S_OK when the file is complete at `target`, E_FAIL otherwise. An address
    // that is not a usable http or https address fails without any callback.
    std::int32_t DownloadFile(const std::string& url, const std::string& target,
                              CreationDisposition disposition);

    // The same, continuing the file in `partial`, which keeps what arrived
    // between attempts and runs of the program: only the missing bytes are
    // asked for (a byte range); a server that answers with the whole file
    // starts it over. S_OK once `partial` holds the whole file; a failure
    // keeps what arrived.
    std::int32_t DownloadResuming(const std::string& url, PartialFile& partial);

    // Bytes of answer bodies received so far by this downloader.
    std::uint64_t bytes_received() const { return bytes_received_; }

    // Why the last download failed (TransferFault::None after a success).
    const TransferFailure& failure() const { return failure_; }

  private:
    DownloadUser user_;
    IDownLoadCallBack* callback_;
    TransferFailure failure_;
    std::uint64_t bytes_received_ = 0;
};

}  // namespace lumbra::provision
