/*
 * Builds and sends a provider's model-list request with libcurl and sorts the answer into listed,
 * refused or unreachable. FetchModelList builds the address with ModelListUrl, picks the key
 * header by API style and collects the body through CollectBody, up to a cap. It then reads the
 * status: 200 parses model ids with ListedIds, and a refusal status extracts the provider's words
 * with ProviderErrorText. Every failure before an answer arrives, and every other status, stays
 * Unreachable with a short reason.
 */
#include "config/provider_models.h"

#include <json/value.h>

#include <algorithm>

#include "config/json_text.h"
#include "provision/curl_handles.h"
#include "provision/transfer_options.h"

namespace lumbra::config {
namespace {

// Some providers list hundreds of models with long descriptions; more than
// this is not read (the status alone still counts).
constexpr std::size_t kMaxListBytes = 8 * 1024 * 1024;
// A byte budget for the words shown to a person, applied before the trailing ellipsis.
constexpr std::size_t kMaxWordsBytes = 400;
constexpr long kConnectSeconds = 5;

// The full chunk size is always returned, even when nothing is kept, because libcurl aborts a
// transfer whose callback returns less. An oversized list is therefore cut short while the status
// still arrives. For example, with 100 bytes of room left and a 16384-byte chunk, 100 bytes are
// appended and 16384 is returned.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (body->size() < kMaxListBytes) {
        body->append(data, std::min(bytes, kMaxListBytes - body->size()));
    }
    return bytes;
}

std::string TrimmedBase(std::string base) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

std::string TextMember(const Json::Value& value, const char* name) {
    if (!value.isObject() || !value.isMember(name) || !value[name].isString()) {
        return {};
    }
    return value[name].asString();
}

// An unparseable body or a non-object root gives an empty list, not a failure. Both array shapes
// are read, so an answer holding both contributes ids from each. Entries with no text id are
// skipped.
std::vector<std::string> ListedIds(const std::string& body) {
    std::vector<std::string> ids;
    const auto parsed = ParseJsonText(body);
    if (!parsed || !parsed->isObject()) {
        return ids;
    }
    // OpenAI and Anthropic: data[].id; Google: models[].name as "models/<id>".
    const Json::Value& data = (*parsed)["data"];
    if (data.isArray()) {
        for (const Json::Value& model : data) {
            if (const std::string id = TextMember(model, "id"); !id.empty()) {
                ids.push_back(id);
            }
        }
    }
    const Json::Value& models = (*parsed)["models"];
    if (models.isArray()) {
        for (const Json::Value& model : models) {
            std::string id = TextMember(model, "name");
            if (id.starts_with("models/")) {
                // Seven is the length of "models/", so "models/abc" becomes "abc".
                id.erase(0, 7);
            }
            if (!id.empty()) {
                ids.push_back(id);
            }
        }
    }
    return ids;
}

// Google answers 400 to a bad key, so only for that API style does 400 count as a refusal.
bool RefusesKey(const std::string& api, long status) {
    return status == 401 || status == 403 || (api == "google-generative-ai" && status == 400);
}

}  // namespace

std::string ModelListUrl(const ProviderAccess& access) {
    const std::string base = TrimmedBase(access.base_url);
    if (access.api == "anthropic-messages") {
        return base + "/v1/models";
    }
    return base + "/models";
}

// The provider's words are looked up in this order: "error" as plain text, "error.message", then
// the top-level "message", then "detail". A body that is not a JSON object is used as it stands.
std::string ProviderErrorText(const std::string& body, long status) {
    std::string words;
    if (const auto parsed = ParseJsonText(body); parsed && parsed->isObject()) {
        const Json::Value& error = (*parsed)["error"];
        words = error.isString() ? error.asString() : TextMember(error, "message");
        for (const char* name : {"message", "detail"}) {
            if (words.empty()) {
                words = TextMember(*parsed, name);
            }
        }
    } else {
        words = body;
    }
    // Words for a person, not a page: control characters become spaces and
    // a long answer is cut at a character boundary.
    for (char& c : words) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    if (words.size() > kMaxWordsBytes) {
        std::size_t end = kMaxWordsBytes;
        // The cut steps back over UTF-8 continuation bytes (10xxxxxx), so it lands on a
        // character's lead byte, and substr stops just before that character.
        while (end > 0 && (static_cast<unsigned char>(words[end]) & 0xC0) == 0x80) {
            --end;
        }
        words = words.substr(0, end) + "…";
    }
    // Leading spaces are trimmed after the control characters were turned into spaces, so a
    // leading newline goes too.
    const auto first = words.find_first_not_of(' ');
    words = first == std::string::npos ? std::string() : words.substr(first);
    // When no words remain, a 401 answer reads "HTTP 401".
    return words.empty() ? "HTTP " + std::to_string(status) : words;
}

ModelListAnswer FetchModelList(const ProviderAccess& access, std::chrono::milliseconds limit) {
    ModelListAnswer answer;
    const std::string url = ModelListUrl(access);
    // Only http and https addresses are requested; anything else is Unreachable with the address
    // in the message.
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) {
        answer.message = "not a web address: " + url;
        return answer;
    }
    const provision::CurlGlobal global;
    provision::CurlEasy handle(curl_easy_init());
    if (!global.ok() || !handle) {
        answer.message = "no transfer could be made";
        return answer;
    }
    provision::CurlHeaderList headers;
    bool ok = headers.Append("Accept: application/json");
    // With an empty key, only the Accept header is sent.
    if (!access.api_key.empty()) {
        if (access.api == "anthropic-messages") {
            ok = ok && headers.Append("x-api-key: " + access.api_key) &&
                 headers.Append("anthropic-version: 2023-06-01");
        } else if (access.api == "google-generative-ai") {
            ok = ok && headers.Append("x-goog-api-key: " + access.api_key);
        } else {
            ok = ok && headers.Append("Authorization: Bearer " + access.api_key);
        }
    }
    std::string body;
    CURL* curl = handle.get();
    ok = ok && provision::ApplyTransferSafety(curl, url, provision::Redirects::Refuse);
    ok = ok && curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    // Connecting may take at most 5 s, while the whole transfer is bounded by `limit`.
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK;
    ok = ok &&
         curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    if (!ok) {
        answer.message = "no transfer could be made";
        return answer;
    }
    const CURLcode code = curl_easy_perform(curl);
    // A transport failure stays Unreachable and carries libcurl's text for the code.
    if (code != CURLE_OK) {
        answer.message = curl_easy_strerror(code);
        return answer;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
        answer.outcome = ModelListAnswer::Outcome::Listed;
        // A 200 whose body cannot be read is still Listed, with an empty model list.
        answer.models = ListedIds(body);
    } else if (RefusesKey(access.api, status)) {
        answer.outcome = ModelListAnswer::Outcome::Refused;
        answer.message = ProviderErrorText(body, status);
    } else {
        // Any other status, such as 429 or 500, says nothing about the key and stays Unreachable.
        answer.message = "HTTP " + std::to_string(status);
    }
    return answer;
}

}  // namespace lumbra::config
