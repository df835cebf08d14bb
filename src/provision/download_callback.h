#pragma once
// The progress interfaces every download reports through: the object-store
// client (CR2Downloader) and the plain HTTP file downloader (CFileDownloader).
//
// Each method gets, as its last argument, the opaque user value the
// downloader was created with. All methods return int, and only the result
// of OnProgress is looked at: returning 1 there asks the transfer to stop.
// The methods run on the thread that performs the transfer, which is never a
// user-interface thread; an implementation that touches windows must post to
// them instead.

#include <cstdint>
#include <string>

namespace lumbra::provision {

// The results of the downloads, numbered as the design's COM results.
inline constexpr std::int32_t S_OK = 0;
inline constexpr std::int32_t E_FAIL = static_cast<std::int32_t>(0x80004005u);

using DownloadUser = std::uintptr_t;

// The callbacks of the plain HTTP file downloader.
//   OnStatus:   the server's HTTP status, or 500 for any failed transfer.
//   OnStart:    the URL path and the announced length (32 bits).
//   OnProgress: failed is 1 when the last read or write failed; reserved is
//               always 0; done and total are byte counts (32 bits).
//   OnFinish:   the whole file has been written.
class IDownLoadCallBack {
  public:
    virtual int OnStatus(int status, DownloadUser user) = 0;
    virtual int OnStart(const std::string& name, std::uint32_t total, DownloadUser user) = 0;
    virtual int OnProgress(int failed, int reserved, std::uint32_t done, std::uint32_t total,
                           DownloadUser user) = 0;
    virtual int OnFinish(DownloadUser user) = 0;

  protected:
    // Downloaders never own their receiver, so nobody deletes through this.
    ~IDownLoadCallBack() = default;
};

// The callbacks of the object-store client: the same four methods, behind a
// virtual destructor. OnStatus is 200 when the object exists and 404 when its
// size query failed; OnStart names the object key; OnProgress's failed flag
// is always 0.
class IR2DownloadCallBack {
  public:
    virtual ~IR2DownloadCallBack() = default;
    virtual int OnStatus(int status, DownloadUser user) = 0;
    virtual int OnStart(const std::string& name, std::uint32_t total, DownloadUser user) = 0;
    virtual int OnProgress(int failed, int reserved, std::uint32_t done, std::uint32_t total,
                           DownloadUser user) = 0;
    virtual int OnFinish(DownloadUser user) = 0;
};

}  // namespace lumbra::provision
