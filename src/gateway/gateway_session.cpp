#include "gateway/gateway_session.h"

#include <curl/curl.h>

#include <utility>

#include "config/json_text.h"
#include "gateway/gateway_identity.h"
#include "provision/curl_handles.h"

namespace lumbra::config {
namespace {

constexpr long kCodeTimeoutSeconds = 5;
// A code answer is a few dozen bytes; anything longer is not one.
constexpr std::size_t kMostAnswerBytes = 4096;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMostAnswerBytes) {
        return 0;  // ends the transfer
    }
    body->append(data, bytes);
    return bytes;
}

// "http://127.0.0.1:18789/chat?x#y" -> {"http://127.0.0.1:18789", "/chat"}.
std::pair<std::string, std::string> OriginAndPath(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    if (path == std::string::npos) {
        return {url, "/"};
    }
    const std::size_t path_end = url.find_first_of("?#", path);
    std::string path_text =
        url.substr(path, path_end == std::string::npos ? std::string::npos : path_end - path);
    return {url.substr(0, path), path_text.empty() ? "/" : path_text};
}

// A code goes into an address as it is: only the base64url alphabet.
bool IsCode(const std::string& code) {
    if (code.empty() || code.size() > 256) {
        return false;
    }
    for (const char c : code) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> OneTimeChatAddress(const std::string& gateway_url,
                                              const std::string& token) {
    const auto [origin, path] = OriginAndPath(gateway_url);
    if (token.empty() || !IsOwnGatewayPort(origin)) {
        return std::nullopt;
    }
    provision::CurlEasy handle(curl_easy_init());
    provision::CurlHeaderList headers;
    if (!handle || !headers.Append("Authorization: Bearer " + token) ||
        !headers.Append("Content-Length: 0")) {
        return std::nullopt;
    }
    CURL* curl = handle.get();
    const std::string address = origin + "/api/session-code";
    std::string body;
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, address.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT, kCodeTimeoutSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // The token never travels through a proxy: loopback is reached directly.
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // A gateway serving TLS on loopback does so with a certificate of its
    // own; the listener was just found to be this user's process, which is
    // what the chat window's certificate rule trusts too.
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    if (!ok || curl_easy_perform(curl) != CURLE_OK) {
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const auto answer = status == 201 ? ParseJsonText(body) : std::nullopt;
    if (!answer || !answer->isObject() || !(*answer)["code"].isString()) {
        return std::nullopt;
    }
    const std::string code = (*answer)["code"].asString();
    if (!IsCode(code)) {
        return std::nullopt;
    }
    return origin + path + "?code=" + code;
}

}  // namespace lumbra::config
