#include "provision/http_text.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "app/app_context.h"
#include "platform/text_conversion.h"
#include "provision/curl_handles.h"
#include "provision/socket_text.h"
#include "provision/transfer_options.h"
#include "provision/url_parts.h"

namespace lumbra::provision {
namespace {

constexpr long kFirstConnectSeconds = 5;
constexpr long kLaterConnectSeconds = 20;
constexpr long kBlockBytes = 4096;

// What is left of the call's limits when an attempt starts.
class Budget {
  public:
    explicit Budget(const TextFetchLimits& limits) : stop_(limits.stop) {
        if (limits.total.count() > 0) {
            deadline_ = std::chrono::steady_clock::now() + limits.total;
        }
    }
    bool Stopped() const { return stop_ != nullptr && stop_->load(); }
    bool Spent() const {
        return Stopped() || (deadline_ && std::chrono::steady_clock::now() >= *deadline_);
    }
    // Milliseconds left, at least 1; nothing when there is no time limit.
    std::optional<long> RemainingMs() const {
        if (!deadline_) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline_ - std::chrono::steady_clock::now());
        return std::max<long>(1, static_cast<long>(left.count()));
    }
    const std::atomic<bool>* stop() const { return stop_; }

  private:
    const std::atomic<bool>* stop_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// libcurl calls this about once a second even while nothing arrives.
int OnProgress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// How one libcurl attempt asks and reads.
struct Attempt {
    long connect_seconds = kLaterConnectSeconds;
    const app::DeploymentSettings* credentials = nullptr;  // null: none sent
    bool json_headers = false;
    bool use_proxy = true;          // the environment's proxy settings
    bool follow_redirects = false;  // as a browser library does
    bool first_block_only = false;  // keep only the first 4,096 bytes
    long block_bytes = 0;           // 0: libcurl's default receive size
};

struct Reader {
    bool utf8;
    bool first_block_only;
    std::string text;
    std::string first_block;  // the raw bytes, while collecting the first block
    std::size_t received = 0;
    bool too_large = false;
};

// What one attempt brought.
struct Answer {
    std::string text;
    bool too_large = false;  // above the cap: the whole call fails
};

std::size_t OnChunk(char* data, std::size_t size, std::size_t count, void* context) {
    auto& reader = *static_cast<Reader*>(context);
    const std::size_t bytes = size * count;
    if (!reader.first_block_only) {
        // An answer without a Content-Length is only found too large here.
        reader.received += bytes;
        if (reader.received > kMaxTextAnswerBytes) {
            reader.too_large = true;
            return 0;  // a short count ends the transfer
        }
        reader.text += platform::CodePageToUtf8(
            std::string_view(data, bytes),
            reader.utf8 ? platform::CodePage::Utf8 : platform::CodePage::Ansi);
        return bytes;
    }
    const std::size_t wanted = static_cast<std::size_t>(kBlockBytes) - reader.first_block.size();
    reader.first_block.append(data, std::min(bytes, wanted));
    // Once the block is full the transfer is ended by the short count.
    return reader.first_block.size() < static_cast<std::size_t>(kBlockBytes) ? bytes : 0;
}

// The call's limits on one attempt: its time and connect time within what
// is left, and the stop flag.
bool ApplyBudget(CURL* handle, const Attempt& attempt, const Budget& budget) {
    bool ok = true;
    if (const auto remaining = budget.RemainingMs()) {
        ok = curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, *remaining) == CURLE_OK;
        ok = ok &&
             curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                              std::min(*remaining, attempt.connect_seconds * 1000)) == CURLE_OK;
    }
    if (budget.stop() != nullptr) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK;
        ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFODATA, budget.stop()) == CURLE_OK;
        ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    }
    return ok;
}

bool SetOptions(CURL* handle, const std::string& url, const Attempt& attempt,
                const CurlHeaderList& headers, Reader& reader) {
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnChunk) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reader) == CURLE_OK;
    ok =
        ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, attempt.connect_seconds) == CURLE_OK;
    // A declared size above the cap ends the transfer before the body.
    ok = ok && curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(kMaxTextAnswerBytes)) == CURLE_OK;
    ok = ok && ApplyTransferSafety(
                   handle, url, attempt.follow_redirects ? Redirects::Follow : Redirects::Refuse);
    if (attempt.credentials != nullptr && !attempt.credentials->http_user.empty()) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_USERNAME,
                                    attempt.credentials->http_user.reveal().c_str()) == CURLE_OK;
        ok =
            ok && curl_easy_setopt(handle, CURLOPT_PASSWORD,
                                   attempt.credentials->http_password.reveal().c_str()) == CURLE_OK;
    }
    if (attempt.json_headers) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    }
    if (!attempt.use_proxy) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }
    if (attempt.block_bytes > 0) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, attempt.block_bytes) == CURLE_OK;
    }
    return ok;
}

// The text that arrived; a failed transfer keeps what came before the fault,
// unless the answer was too large.
Answer RunAttempt(const std::string& url, bool utf8, const Attempt& attempt, const Budget& budget) {
    CurlEasy handle(curl_easy_init());
    CurlHeaderList headers;
    if (!handle || !headers.Append("Content-Type:application/json;charset=UTF-8") ||
        !headers.Append("X-Requested-With:XMLHttpRequest")) {
        return {};
    }
    Reader reader{utf8, attempt.first_block_only, {}, {}};
    if (!SetOptions(handle.get(), url, attempt, headers, reader) ||
        !ApplyBudget(handle.get(), attempt, budget)) {
        return {};
    }
    const CURLcode result = curl_easy_perform(handle.get());
    if (reader.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        return Answer{{}, true};
    }
    if (attempt.first_block_only) {
        return Answer{platform::CodePageToUtf8(
            reader.first_block, utf8 ? platform::CodePage::Utf8 : platform::CodePage::Ansi)};
    }
    return Answer{std::move(reader.text)};
}

}  // namespace

std::string GetStringFromUrl(const std::string& url, bool utf8, bool json_headers) {
    return GetStringFromUrl(url, utf8, json_headers, app::App().deployment);
}

std::string GetStringFromUrl(const std::string& url, bool utf8, bool json_headers,
                             const app::DeploymentSettings& deployment) {
    return GetStringFromUrl(url, utf8, json_headers, deployment, TextFetchLimits{});
}

std::string GetStringFromUrl(const std::string& url, bool utf8, bool json_headers,
                             const app::DeploymentSettings& deployment,
                             const TextFetchLimits& limits) {
    const Budget budget(limits);
    const CurlGlobal curl;
    if (!SplitUrl(url)) {
        return {};
    }
    const Attempt attempts[] = {
        Attempt{.connect_seconds = kFirstConnectSeconds,
                .credentials = &deployment,
                .json_headers = json_headers},
        Attempt{.follow_redirects = true, .block_bytes = kBlockBytes},
        Attempt{.use_proxy = false,
                .follow_redirects = true,
                .first_block_only = true,
                .block_bytes = kBlockBytes},
    };
    for (const Attempt& attempt : attempts) {
        if (budget.Spent()) {
            return {};
        }
        Answer answer = RunAttempt(url, utf8, attempt, budget);
        if (answer.too_large || budget.Stopped()) {
            return {};
        }
        if (!answer.text.empty()) {
            return std::move(answer.text);
        }
    }
    if (budget.Spent()) {
        return {};
    }
    return GetBracedTextOverSocket(
        url, kMaxTextAnswerBytes,
        static_cast<int>(budget.RemainingMs().value_or(kSocketTimeoutMs)));
}

}  // namespace lumbra::provision
