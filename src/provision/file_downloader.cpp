/*
 * Downloads one URL with libcurl, either whole into a staged "<target>.upd" file committed to the
 * target only when complete, or continued into a PartialFile from the size it already has. A
 * Transfer record is shared by two handlers. The header handler tracks each answer's status line,
 * Content-Length, Content-Range and Location, and decides at the blank line after the final
 * answer's headers whether the body is wanted. The body handler writes and reports progress.
 * Either handler returning a short count aborts the transfer. Completion needs the written count
 * to equal the announced length; any failure is classified into failure_ and reported as status
 * 500.
 */
#include "provision/file_downloader.h"

#include <fcntl.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "provision/curl_handles.h"
#include "provision/partial_file.h"
#include "provision/staged_file.h"
#include "provision/transfer_options.h"
#include "provision/url_parts.h"

namespace lumbra::provision {
namespace {

// Transfers use 8 KiB receive buffers and give up on a connection after 20 seconds; longer host or
// path parts are refused before any request.
constexpr char kUserAgent[] = "MyDownLoad";
constexpr long kBlockBytes = 8192;
constexpr long kConnectTimeoutSeconds = 20;
constexpr std::size_t kMaxHostChars = 260;
constexpr std::size_t kMaxPathChars = 520;

// Maps the creation disposition to open(2) flags for the staged file; a value outside the enum
// creates or truncates, as CreateAlways does.
int OpenFlags(CreationDisposition disposition) {
    switch (disposition) {
        case CreationDisposition::CreateNew:
            return O_CREAT | O_EXCL;
        case CreationDisposition::CreateAlways:
            return O_CREAT | O_TRUNC;
        case CreationDisposition::OpenExisting:
            return 0;
        case CreationDisposition::OpenAlways:
            return O_CREAT;
        case CreationDisposition::TruncateExisting:
            return O_TRUNC;
    }
    return O_CREAT | O_TRUNC;
}

// Only `text` is lowered, so every prefix passed in must already be lowercase.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// One download in flight: what the header and body handlers share.
struct Transfer {
    IDownLoadCallBack* callback;
    DownloadUser user;
    CURL* handle;
    std::string path;
    std::string temporary;
    int open_flags;

    std::optional<std::uint64_t> content_length = {};  // of the answer being read
    bool has_location = false;                         // of the answer being read
    bool answered = false;                             // the final answer's headers are complete
    bool accepted = false;  // status 200 with a length: the body is wanted
    // Only set for a whole download once the final answer is accepted; a continued download writes
    // through `partial` instead.
    std::optional<StagedFile> file = {};
    // The announced length and the bytes written so far; completion needs the two to match
    // exactly.
    std::uint64_t length = 0;
    std::uint64_t written = 0;
    bool stopped = false;  // a failed write or a cancel ended the transfer
    // A continued download: the bytes go to `partial`, which holds `offset`
    // bytes already.
    PartialFile* partial = nullptr;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> range_start = {};  // of a 206 answer's Content-Range
    std::optional<std::uint64_t> range_total = {};
};

// "bytes <start>-<end>/<total>".
void ReadContentRange(std::string_view value, Transfer& transfer) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    if (!StartsWithNoCase(value, "bytes ")) {
        return;
    }
    // Example: "bytes 100-199/200" gives start 100 and total 200. The end is not read, and a "*"
    // total leaves both unset.
    value.remove_prefix(6);
    std::uint64_t start = 0;
    const auto first = std::from_chars(value.data(), value.data() + value.size(), start);
    const auto slash = value.find('/');
    if (first.ec != std::errc() || slash == std::string_view::npos) {
        return;
    }
    std::uint64_t total = 0;
    const std::string_view after = value.substr(slash + 1);
    const auto second = std::from_chars(after.data(), after.data() + after.size(), total);
    if (second.ec == std::errc() && second.ptr != after.data()) {
        transfer.range_start = start;
        transfer.range_total = total;
    }
}

// The headers of a continued download: a 206 for exactly the missing part,
// or a 200 with the whole file, which starts the file over.
bool AcceptContinuation(Transfer& transfer, long status) {
    // With 100 bytes kept, a 206 for "bytes 100-199/200" sets length 200 and written 100, so the
    // body's 100 bytes complete it; a range starting elsewhere is refused.
    if (status == 206 && transfer.range_start == transfer.offset && transfer.range_total) {
        transfer.length = *transfer.range_total;
        transfer.written = transfer.offset;
    } else if (status == 200 && transfer.content_length) {
        // A full 200 answer ignores the range, so the kept bytes are dropped before the whole body
        // is written again from zero.
        if (!transfer.partial->Restart()) {
            return false;
        }
        transfer.length = *transfer.content_length;
        transfer.written = 0;
    } else {
        return false;
    }
    if (transfer.callback != nullptr) {
        transfer.callback->OnStart(transfer.path, static_cast<std::uint32_t>(transfer.length),
                                   transfer.user);
    }
    transfer.accepted = true;
    return true;
}

// A receiver answering 1 marks the transfer stopped, which the body handler turns into an abort.
void Progress(Transfer& transfer, bool failed) {
    if (transfer.callback != nullptr &&
        transfer.callback->OnProgress(
            failed ? 1 : 0, 0, static_cast<std::uint32_t>(transfer.written),
            static_cast<std::uint32_t>(transfer.length), transfer.user) == 1) {
        transfer.stopped = true;
    }
}

// The end of one answer's headers. Answers that libcurl is about to follow
// (redirects) and interim answers are passed over; the final one decides.
bool OnHeadersComplete(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // Status 0 or 1xx, and a 3xx carrying Location, are not the final answer. libcurl follows such
    // redirects since SetOptions passes Redirects::Follow, and their header values are cleared
    // when the next status line arrives.
    if (status < 200 || (status >= 300 && status < 400 && transfer.has_location)) {
        return true;
    }
    transfer.answered = true;
    if (transfer.callback != nullptr) {
        transfer.callback->OnStatus(static_cast<int>(status), transfer.user);
    }
    if (transfer.partial != nullptr) {
        return AcceptContinuation(transfer, status);
    }
    // A whole download needs status 200 and a Content-Length; without a length there is nothing to
    // check completion against.
    if (status != 200 || !transfer.content_length) {
        return false;
    }
    transfer.length = *transfer.content_length;
    if (transfer.callback != nullptr) {
        transfer.callback->OnStart(transfer.path, static_cast<std::uint32_t>(transfer.length),
                                   transfer.user);
    }
    // The staged file is opened only now, so a refused answer creates no ".upd" file.
    auto file = StagedFile::OpenNamed(transfer.temporary, transfer.open_flags);
    if (!file) {
        return false;
    }
    transfer.file.emplace(std::move(*file));
    transfer.accepted = true;
    return true;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // A status line starts a new answer, so values from a redirect or interim answer cannot leak
    // into the final one.
    if (StartsWithNoCase(line, "http/")) {
        transfer.content_length.reset();  // a new answer begins
        transfer.range_start.reset();
        transfer.range_total.reset();
        transfer.has_location = false;
    } else if (StartsWithNoCase(line, "content-range:")) {
        ReadContentRange(line.substr(14), transfer);
    } else if (StartsWithNoCase(line, "location:")) {
        transfer.has_location = true;
    } else if (StartsWithNoCase(line, "content-length:")) {
        // 15 is the length of "content-length:" (as 14 is of "content-range:" above); a value that
        // does not start with digits leaves the length unset.
        std::string_view value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        std::uint64_t length = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc() && end != value.data()) {
            transfer.content_length = length;
        }
    } else if (line == "\r\n" || line == "\n") {
        if (!OnHeadersComplete(transfer)) {
            return 0;  // a short count ends the transfer
        }
    }
    return bytes;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    if (!transfer.accepted) {
        return 0;
    }
    // Each chunk is reported, and a failed write is reported with failed set to 1 before the
    // transfer is stopped; written only grows on success.
    const bool write_ok = transfer.partial != nullptr ? transfer.partial->Write(data, bytes)
                                                      : transfer.file->Write(data, bytes);
    if (write_ok) {
        transfer.written += bytes;
    }
    Progress(transfer, !write_ok);
    if (!write_ok) {
        transfer.stopped = true;
    }
    return transfer.stopped ? 0 : bytes;
}

// Both handlers get the same Transfer, which must outlive curl_easy_perform; the first option that
// fails stops the rest.
bool SetOptions(CURL* handle, const std::string& url, Transfer& transfer) {
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
    ok = ok && ApplyTransferSafety(handle, url, Redirects::Follow);
    ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBlockBytes) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    return ok;
}

}  // namespace

std::int32_t CFileDownloader::DownloadFile(const std::string& url, const std::string& target,
                                           CreationDisposition disposition) {
    const auto parts = SplitUrl(url);
    if (!parts || parts->host.size() > kMaxHostChars || parts->path.size() > kMaxPathChars) {
        return E_FAIL;
    }
    // Holds libcurl's global initialisation for this call only; the easy handle is declared after
    // it, so it is cleaned up first.
    const CurlGlobal curl;
    CurlEasy handle(curl_easy_init());
    // The body goes to "<target>.upd", which is committed to the target only after a complete
    // transfer.
    Transfer transfer{callback_,   user_,           handle.get(),
                      parts->path, target + ".upd", OpenFlags(disposition)};
    bool complete = false;
    // failure_ is cleared first, so after S_OK it holds no earlier failure.
    failure_ = {};
    CURLcode code = CURLE_FAILED_INIT;
    if (handle && SetOptions(handle.get(), url, transfer)) {
        code = curl_easy_perform(handle.get());
        if (transfer.accepted && !transfer.stopped && transfer.written < transfer.length) {
            // The connection ended early: report the last read as the
            // attempt that failed, or as the one that returned no data.
            Progress(transfer, code != CURLE_OK && code != CURLE_PARTIAL_FILE);
        }
        // Extra or missing bytes both fail: 199 of 200 announced bytes is not complete.
        complete = transfer.accepted && !transfer.stopped && transfer.written == transfer.length;
    }
    if (!complete) {
        // A stopped transfer (cancel or failed write) is not classified from libcurl's state and
        // counts as Other.
        failure_ = handle && !transfer.stopped
                       ? ClassifyTransfer(handle.get(), code, url, CurrentNetworkSettings())
                       : TransferFailure{TransferFault::Other, 0, {}};
        if (failure_.fault == TransferFault::None) {
            failure_.fault = TransferFault::Other;  // cut short, or no length announced
        }
        if (callback_ != nullptr) {
            callback_->OnStatus(500, user_);
        }
        return E_FAIL;  // the ".upd" file, if any, stays for the caller
    }
    if (callback_ != nullptr) {
        callback_->OnFinish(user_);
    }
    // OnFinish is sent before the commit, so a failed commit returns E_FAIL after OnFinish.
    if (!transfer.file->CommitTo(target)) {
        return E_FAIL;
    }
    return S_OK;
}

std::int32_t CFileDownloader::DownloadResuming(const std::string& url, PartialFile& partial) {
    const auto parts = SplitUrl(url);
    if (!parts || parts->host.size() > kMaxHostChars || parts->path.size() > kMaxPathChars) {
        return E_FAIL;
    }
    const CurlGlobal curl;
    CurlEasy handle(curl_easy_init());
    // There is no staged file here: the name and flags are unused, as every byte goes to
    // `partial`.
    Transfer transfer{callback_, user_, handle.get(), parts->path, {}, 0};
    transfer.partial = &partial;
    // The kept size is both the Range start libcurl asks for and the start a 206 answer must name.
    transfer.offset = partial.Size();
    failure_ = {};
    CURLcode code = CURLE_FAILED_INIT;
    bool complete = false;
    if (handle && SetOptions(handle.get(), url, transfer) &&
        curl_easy_setopt(handle.get(), CURLOPT_RESUME_FROM_LARGE,
                         static_cast<curl_off_t>(transfer.offset)) == CURLE_OK) {
        code = curl_easy_perform(handle.get());
        // bytes_received_ sums body bytes over every call, counted whether or not the attempt
        // succeeds.
        curl_off_t fetched = 0;
        if (curl_easy_getinfo(handle.get(), CURLINFO_SIZE_DOWNLOAD_T, &fetched) == CURLE_OK &&
            fetched > 0) {
            bytes_received_ += static_cast<std::uint64_t>(fetched);
        }
        // Besides the counts, the partial file itself must hold exactly the total and flush
        // without error.
        complete = transfer.accepted && !transfer.stopped && transfer.written == transfer.length &&
                   partial.Size() == transfer.length && partial.Flush();
    }
    if (!complete) {
        // An answer for a range past the end (a file already whole, or one
        // of another length) leaves nothing worth continuing.
        long status = 0;
        if (handle) {
            curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        }
        if (status == 416) {
            partial.Restart();
        }
        failure_ = handle && !transfer.stopped
                       ? ClassifyTransfer(handle.get(), code, url, CurrentNetworkSettings())
                       : TransferFailure{TransferFault::Other, 0, {}};
        if (failure_.fault == TransferFault::None) {
            failure_.fault = TransferFault::Other;
        }
        if (callback_ != nullptr) {
            callback_->OnStatus(500, user_);
        }
        return E_FAIL;  // what arrived stays for the next attempt
    }
    if (callback_ != nullptr) {
        callback_->OnFinish(user_);
    }
    return S_OK;
}

}  // namespace lumbra::provision
