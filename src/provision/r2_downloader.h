#pragma once
// The object-store client: downloads one object of an S3-compatible store
// (path-style addressing, region "auto", Signature Version 4 signing done by
// libcurl) into a local file, with a size query first, and reports through
// IR2DownloadCallBack.
//
// The object is streamed into an owner-only temporary file beside the target
// and moved into place once complete, so a runtime bundle of hundreds of MiB
// never has to fit in memory, and an existing target stays untouched when
// the download fails.

#include <cstdint>
#include <optional>
#include <string>

#include "provision/curl_handles.h"
#include "provision/debug_output.h"
#include "provision/download_callback.h"
#include "provision/partial_file.h"
#include "provision/transfer_fault.h"

namespace lumbra::provision {

class CR2Downloader {
  public:
    // The callback may be null. Debug lines go to `debug`, by default to the
    // debug output channel; none of them ever holds the secret key.
    CR2Downloader(IR2DownloadCallBack* callback, DownloadUser user, DebugSink debug = {});
    CR2Downloader(const CR2Downloader&) = delete;
    CR2Downloader& operator=(const CR2Downloader&) = delete;
    ~CR2Downloader();

    // Stores the credentials and builds the endpoint from the deployment
    // settings' endpoint form, where "%s" stands for the account id.
    void SetConfig(const std::string& account_id, const std::string& access_key,
                   const std::string& secret_key, const std::string& bucket);
    // The same with an explicit endpoint form.
    void SetConfig(const std::string& account_id, const std::string& access_key,
                   const std::string& secret_key, const std::string& bucket,
                   const std::string& endpoint_form);

    // Size query, then the transfer into `local_path`. S_OK when the object
    // was written completely, E_FAIL otherwise.
    std::int32_t Download(const std::string& key, const std::string& local_path);

    // The same, continuing the object in `partial`, which keeps what arrived
    // between attempts and runs of the program: only the bytes it lacks are
    // asked for (a byte range). S_OK once `partial` holds the whole object;
    // the caller moves it into place. A failure keeps what arrived.
    std::int32_t DownloadResuming(const std::string& key, PartialFile& partial);

    // Bytes of object bodies received so far by this client.
    std::uint64_t bytes_received() const { return bytes_received_; }

    // Why the last download failed (TransferFault::None after a success).
    const TransferFailure& failure() const { return failure_; }

  private:
    struct Transfer;
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context);

    // The object's size, or nothing (with the reason) when the query failed.
    // Says what is fetched, asks the store for the object's size and tells
    // the callbacks; nothing when the object cannot be fetched.
    std::optional<std::uint64_t> StartObject(const std::string& key, const std::string& url);
    std::optional<std::uint64_t> QuerySize(const std::string& url, std::string& error);
    bool Fetch(const std::string& url, Transfer& transfer, std::string& error);
    // Applies what every request to the store shares: signing, the payload
    // header, certificate checks and the permitted protocols.
    bool PrepareRequest(CURL* handle, const std::string& url, const CurlHeaderList& headers,
                        char* error_buffer) const;
    std::string ObjectUrl(const std::string& key) const;
    void Debug(const std::string& text) const { debug_(text); }

    IR2DownloadCallBack* callback_;
    DownloadUser user_;
    TransferFailure failure_;
    std::uint64_t bytes_received_ = 0;
    DebugSink debug_;
    bool cancel_ = false;
    CurlGlobal curl_;
    bool configured_ = false;
    std::string account_id_;
    std::string access_key_;
    std::string secret_key_;
    std::string bucket_;
    std::string endpoint_;  // empty when the account id cannot form a host name
};

}  // namespace lumbra::provision
