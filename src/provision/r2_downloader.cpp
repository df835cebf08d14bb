#include "provision/r2_downloader.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "app/app_context.h"
#include "provision/partial_file.h"
#include "provision/staged_file.h"
#include "provision/transfer_options.h"

namespace lumbra::provision {
namespace {

// libcurl's own SigV4 signer: provider "aws", header prefix "amz", the
// store's region "auto" and the service "s3".
constexpr char kSigV4[] = "aws:amz:auto:s3";
// S3 wants the payload hash in a header; libcurl signs it but does not add
// it. The body of a GET or HEAD is empty, so it is left unsigned.
constexpr char kPayloadHeader[] = "x-amz-content-sha256: UNSIGNED-PAYLOAD";
constexpr long kConnectTimeoutSeconds = 10;
// Large receive blocks keep the per-chunk work (a file write and a progress
// call) small next to the transfer itself.
constexpr long kReceiveBufferBytes = 256 * 1024;

// The account id becomes part of a host name, so it may only hold the
// characters of a host label; anything else could point the request at
// another host.
bool IsHostLabel(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

std::string Escape(CURL* handle, std::string_view text) {
    const CurlText escaped(curl_easy_escape(handle, text.data(), static_cast<int>(text.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

std::string TransferError(CURLcode code, const char* error_buffer) {
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') {
        text += " (";
        text += error_buffer;
        text += ")";
    }
    return text;
}

}  // namespace

// What the body handler needs while the object streams in.
struct CR2Downloader::Transfer {
    CR2Downloader* owner;
    StagedFile* file;  // or, for a continued download, `partial`
    std::uint32_t total;
    std::uint64_t received = 0;
    bool write_failed = false;
    PartialFile* partial = nullptr;
    CURL* handle = nullptr;
    bool answer_checked = false;
    bool wrong_answer = false;  // not the object's bytes (an error page, say)
};

CR2Downloader::CR2Downloader(IR2DownloadCallBack* callback, DownloadUser user, DebugSink debug)
    : callback_(callback), user_(user), debug_(DebugSinkOrDefault(std::move(debug))) {}

CR2Downloader::~CR2Downloader() {
    OPENSSL_cleanse(secret_key_.data(), secret_key_.size());
}

void CR2Downloader::SetConfig(const std::string& account_id, const std::string& access_key,
                              const std::string& secret_key, const std::string& bucket) {
    SetConfig(account_id, access_key, secret_key, bucket,
              app::App().deployment.object_store_endpoint_form);
}

void CR2Downloader::SetConfig(const std::string& account_id, const std::string& access_key,
                              const std::string& secret_key, const std::string& bucket,
                              const std::string& endpoint_form) {
    account_id_ = account_id;
    access_key_ = access_key;
    OPENSSL_cleanse(secret_key_.data(), secret_key_.size());
    secret_key_ = secret_key;
    bucket_ = bucket;
    endpoint_ = endpoint_form;
    if (const auto at = endpoint_.find("%s"); at != std::string::npos) {
        if (IsHostLabel(account_id)) {
            endpoint_.replace(at, 2, account_id);
        } else {
            endpoint_.clear();
        }
    }
    while (!endpoint_.empty() && endpoint_.back() == '/') {
        endpoint_.pop_back();
    }
    configured_ = true;
    Debug("R2 Client configured: " + endpoint_ + "\n");
}

std::string CR2Downloader::ObjectUrl(const std::string& key) const {
    CurlEasy escaper(curl_easy_init());
    if (!escaper || endpoint_.empty()) {
        return {};
    }
    // Path-style addressing: the bucket is the first path segment. Each
    // segment of the key is escaped on its own so that its slashes stay.
    std::string url = endpoint_ + "/" + Escape(escaper.get(), bucket_);
    std::size_t begin = 0;
    for (;;) {
        const auto slash = key.find('/', begin);
        url += "/" + Escape(escaper.get(), std::string_view(key).substr(begin, slash - begin));
        if (slash == std::string::npos) {
            break;
        }
        begin = slash + 1;
    }
    return url;
}

bool CR2Downloader::PrepareRequest(CURL* handle, const std::string& url,
                                   const CurlHeaderList& headers, char* error_buffer) const {
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, kSigV4) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_USERNAME, access_key_.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_PASSWORD, secret_key_.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && ApplyTransferSafety(handle, url, Redirects::Refuse);
    ok = ok && curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
    return ok;
}

std::optional<std::uint64_t> CR2Downloader::QuerySize(const std::string& url, std::string& error) {
    if (url.empty()) {
        error = "the object store endpoint is not a valid address";
        return std::nullopt;
    }
    CurlEasy handle(curl_easy_init());
    CurlHeaderList headers;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    if (!handle || !headers.Append(kPayloadHeader) ||
        !PrepareRequest(handle.get(), url, headers, error_buffer.data()) ||
        curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L) != CURLE_OK) {
        error = "the request could not be prepared";
        return std::nullopt;
    }
    const CURLcode code = curl_easy_perform(handle.get());
    if (code != CURLE_OK) {
        failure_ = ClassifyTransfer(handle.get(), code, url, CurrentNetworkSettings());
        error = TransferError(code, error_buffer.data()) + ": " + DescribeFailure(failure_);
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status != 200) {
        failure_ = ClassifyTransfer(handle.get(), code, url, CurrentNetworkSettings());
        error = "HTTP status " + std::to_string(status) + ": " + DescribeFailure(failure_);
        return std::nullopt;
    }
    if (length < 0) {
        error = "the answer announced no object size";
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

std::size_t CR2Downloader::OnBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    if (bytes == 0) {
        return 0;
    }
    if (!transfer.answer_checked) {
        // Only the object's bytes go into the file: a 200 for the whole
        // object, or a 206 for the part asked for.
        transfer.answer_checked = true;
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.wrong_answer = status != 200 && status != 206;
    }
    if (transfer.wrong_answer) {
        return 0;
    }
    const bool written = transfer.partial != nullptr ? transfer.partial->Write(data, bytes)
                                                     : transfer.file->Write(data, bytes);
    if (!written) {
        transfer.write_failed = true;
        return 0;  // a short count makes libcurl end the transfer
    }
    // The counter never passes the size the query announced, also when the
    // store sends more than that.
    transfer.received = std::min<std::uint64_t>(transfer.received + bytes, transfer.total);
    CR2Downloader& owner = *transfer.owner;
    if (owner.callback_ != nullptr &&
        owner.callback_->OnProgress(0, 0, static_cast<std::uint32_t>(transfer.received),
                                    transfer.total, owner.user_) == 1) {
        owner.cancel_ = true;
    }
    return owner.cancel_ ? 0 : bytes;
}

bool CR2Downloader::Fetch(const std::string& url, Transfer& transfer, std::string& error) {
    if (cancel_) {
        error = "the transfer was cancelled";
        return false;
    }
    CurlEasy handle(curl_easy_init());
    CurlHeaderList headers;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    if (!handle || !headers.Append(kPayloadHeader) ||
        !PrepareRequest(handle.get(), url, headers, error_buffer.data()) ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &CR2Downloader::OnBody) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_RESUME_FROM_LARGE,
                         static_cast<curl_off_t>(transfer.received)) != CURLE_OK) {
        error = "the request could not be prepared";
        return false;
    }
    transfer.handle = handle.get();
    const CURLcode code = curl_easy_perform(handle.get());
    curl_off_t fetched = 0;
    if (curl_easy_getinfo(handle.get(), CURLINFO_SIZE_DOWNLOAD_T, &fetched) == CURLE_OK &&
        fetched > 0) {
        bytes_received_ += static_cast<std::uint64_t>(fetched);
    }
    if (cancel_) {
        error = "the transfer was cancelled";
        return false;
    }
    if (transfer.write_failed) {
        error = "the temporary file could not be written";
        return false;
    }
    if (transfer.wrong_answer) {
        failure_ = ClassifyTransfer(handle.get(), CURLE_OK, url, CurrentNetworkSettings());
        error =
            "the store answered with something other than the object: " + DescribeFailure(failure_);
        return false;
    }
    if (code != CURLE_OK) {
        failure_ = ClassifyTransfer(handle.get(), code, url, CurrentNetworkSettings());
        error = TransferError(code, error_buffer.data()) + ": " + DescribeFailure(failure_);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> CR2Downloader::StartObject(const std::string& key,
                                                        const std::string& url) {
    if (!configured_) {
        Debug("ERROR: S3 client not initialized. Call SetConfig first.\n");
        return std::nullopt;
    }
    Debug("Downloading: " + bucket_ + "/" + key + "\n");
    std::string error;
    failure_ = {};
    const auto size = QuerySize(url, error);
    if (!size) {
        Debug("HeadObject failed: " + error + "\n");
        // Refused credentials are told apart from a missing object.
        if (callback_ != nullptr) {
            callback_->OnStatus(failure_.fault == TransferFault::CredentialRefused ? 403 : 404,
                                user_);
        }
        return std::nullopt;
    }
    // Only the low 32 bits of the size travel through the callbacks.
    const auto total = static_cast<std::uint32_t>(*size);
    Debug("File size: " + std::to_string(total) + " bytes\n");
    if (callback_ != nullptr) {
        callback_->OnStatus(200, user_);
        callback_->OnStart(key, total, user_);
    }
    return size;
}

std::int32_t CR2Downloader::Download(const std::string& key, const std::string& local_path) {
    const std::string url = ObjectUrl(key);
    const auto size = StartObject(key, url);
    if (!size) {
        return E_FAIL;
    }
    const auto total = static_cast<std::uint32_t>(*size);
    std::string error;

    auto file = StagedFile::CreateBeside(local_path);
    if (!file) {
        Debug("Failed to create file: " + local_path + "\n");
        return E_FAIL;
    }
    Transfer transfer{this, &*file, total};
    if (!Fetch(url, transfer, error)) {
        Debug("GetObject failed: " + error + "\n");
        return E_FAIL;  // the staged file is removed; no status for this failure
    }
    if (!file->CommitTo(local_path)) {
        Debug("Failed to create file: " + local_path + "\n");
        return E_FAIL;
    }
    Debug("Download completed!\n");
    if (callback_ != nullptr) {
        callback_->OnFinish(user_);
    }
    return S_OK;
}

std::int32_t CR2Downloader::DownloadResuming(const std::string& key, PartialFile& partial) {
    const std::string url = ObjectUrl(key);
    const auto size = StartObject(key, url);
    if (!size) {
        return E_FAIL;
    }
    const auto total = static_cast<std::uint32_t>(*size);
    std::string error;
    // What is there already counts only while it is shorter than the object;
    // anything else is the start of another object.
    std::uint64_t have = partial.Size();
    if (have > *size && !partial.Restart()) {
        return E_FAIL;
    }
    have = partial.Size();
    if (have > 0) {
        Debug("Continuing at byte " + std::to_string(have) + " of " + std::to_string(*size) + "\n");
    }
    if (have < *size) {
        Transfer transfer{this, nullptr, total};
        transfer.partial = &partial;
        transfer.received = have;
        if (!Fetch(url, transfer, error)) {
            Debug("GetObject failed: " + error + "\n");
            return E_FAIL;  // what arrived stays for the next attempt
        }
    }
    if (partial.Size() != *size || !partial.Flush()) {
        Debug("GetObject failed: the object did not arrive whole\n");
        partial.Restart();
        return E_FAIL;
    }
    Debug("Download completed!\n");
    if (callback_ != nullptr) {
        callback_->OnFinish(user_);
    }
    return S_OK;
}

}  // namespace lumbra::provision
