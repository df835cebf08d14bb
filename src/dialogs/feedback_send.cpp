/*
 * Posts the feedback form as one JSON request with libcurl and turns the outcome into a
 * FeedbackSendResult. RequestBody builds a compact UTF-8 body, and SendFeedback sets up the handle
 * step by step. CollectAnswer captures a bounded copy of the reply. That copy is read only when
 * the status is neither 200 nor 201, to add the site's "error" text to the reason.
 */
#include "dialogs/feedback_send.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>

#include "config/json_text.h"
#include "provision/curl_handles.h"
#include "provision/transfer_options.h"

namespace lumbra::dialogs {
namespace {

constexpr std::size_t kMaxAnswerBytes = 16 * 1024;
constexpr long kConnectSeconds = 5;

// Keeps at most kMaxAnswerBytes of the reply but reports every byte as taken, since libcurl aborts
// a transfer whose write callback returns less. With 16380 bytes held and a 10-byte chunk, 4 are
// appended and 10 returned.
std::size_t CollectAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (answer->size() < kMaxAnswerBytes) {
        answer->append(data, std::min(bytes, kMaxAnswerBytes - answer->size()));
    }
    return bytes;
}

std::string RequestBody(const FeedbackMessage& message) {
    Json::Value body(Json::objectValue);
    body["text"] = message.text;
    // "text" is always sent; each of these goes in only when non-empty.
    const std::pair<const char*, const std::string*> optional[] = {{"contact", &message.contact},
                                                                   {"product", &message.product},
                                                                   {"version", &message.version},
                                                                   {"language", &message.language}};
    for (const auto& [name, value] : optional) {
        if (!value->empty()) {
            body[name] = *value;
        }
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, body);
}

}  // namespace

FeedbackSendResult SendFeedback(const std::string& url, const FeedbackMessage& message,
                                std::chrono::milliseconds limit) {
    FeedbackSendResult result;
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) {
        result.reason = "no address of the product site";
        return result;
    }
    const provision::CurlGlobal global;
    provision::CurlEasy handle(curl_easy_init());
    provision::CurlHeaderList headers;
    const std::string body = RequestBody(message);
    std::string answer;
    CURL* curl = handle.get();
    // Each setup step runs only if all before it succeeded; the first failure skips the rest and
    // yields one generic reason.
    bool ok = global.ok() && curl != nullptr &&
              headers.Append("Content-Type: application/json; charset=utf-8") &&
              headers.Append("Accept: application/json");
    ok = ok && provision::ApplyTransferSafety(curl, url, provision::Redirects::Refuse);
    ok = ok && curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    // The size is set before the data; `body` and `headers` outlive curl_easy_perform, since
    // libcurl keeps pointers to both rather than copies.
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK;
    // Connecting may take 5 seconds; the whole exchange, connection included, is bounded by
    // `limit`.
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK;
    ok = ok &&
         curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectAnswer) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer) == CURLE_OK;
    if (!ok) {
        result.reason = "no transfer could be made";
        return result;
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        result.reason = curl_easy_strerror(code);
        return result;
    }
    long status = 0;
    // Should this fail, status stays 0 and the reason reads "HTTP 0".
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 201 || status == 200) {
        result.sent = true;
        return result;
    }
    result.reason = "HTTP " + std::to_string(status);
    if (const auto parsed = config::ParseJsonText(answer);
        parsed && parsed->isObject() && (*parsed)["error"].isString()) {
        result.reason += ", " + (*parsed)["error"].asString();
    }
    return result;
}

}  // namespace lumbra::dialogs
