#include "provision/http_probe.h"

#include "provision/curl_handles.h"

namespace lumbra::provision {

bool HeadAnswersOk(const std::string& url, long timeout_seconds) {
    const CurlGlobal global;
    CurlEasy handle(curl_easy_init());
    if (!global.ok() || !handle) {
        return false;
    }
    bool ok = curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, timeout_seconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A proxy set for the user's web traffic cannot reach our own machine's
    // loopback services, and would answer for them.
    ok = ok &&
         curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK;
    if (!ok || curl_easy_perform(handle.get()) != CURLE_OK) {
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
}

}  // namespace lumbra::provision
