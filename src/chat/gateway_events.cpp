/*
 * Keeps a server-sent event stream from the gateway open on a background thread and fetches the
 * gateway's conversation list. The constructor starts Run, which asks for the token and checks
 * that the gateway's port is the current user's. It then calls ReadOnce. ReadOnce blocks in
 * libcurl while OnStreamData feeds each chunk into an EventStreamParser and posts every finished
 * event to the window, and OnProgress checks stopping_ so the destructor can end the transfer.
 * Between attempts, Wait sleeps on wake_ and is woken early by the destructor or ConnectNow.
 * FetchConversations is a separate blocking request that shares only Origin and SetCommon.
 */
#include "chat/gateway_events.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "config/json_text.h"
#include "gateway/gateway_identity.h"
#include "provision/curl_handles.h"
#include "ui/window_registry.h"

namespace lumbra::chat {
namespace {

// Run doubles the pause after each attempt: 1, 2, 4, 8 and 16 seconds, then 30 from there on.
constexpr std::chrono::milliseconds kFirstPause{1000};
constexpr std::chrono::milliseconds kLongestPause{30000};
constexpr long kConnectSeconds = 5;
constexpr long kListSeconds = 5;
// Characters past 64 KiB in one line are dropped, but the line still ends at its newline, so the
// stream stays in step.
constexpr std::size_t kLongestLine = 64 * 1024;
// Collect refuses a body past 4 MiB, which makes curl_easy_perform fail and FetchConversations
// return empty.
constexpr std::size_t kLongestList = 4 * 1024 * 1024;

// The gateway's origin: "http://127.0.0.1:18789" of any of its addresses.
std::string Origin(const std::string& url) {
    const auto scheme = url.find("://");
    const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// Loopback is reached directly and the token never goes through a proxy.
bool SetCommon(CURL* curl, const std::string& address, curl_slist* headers) {
    // Each option is set only while the previous ones succeeded, and the first failure returns
    // false. With redirects off, a 3xx answer ends the request at the given address.
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, address.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
    return ok;
}

// Shared by both stream callbacks through one pointer. stopping and mutex point into the
// GatewayEvents object, which outlives the transfer because ReadOnce blocks in curl_easy_perform.
// A status of 0 means the status was not read yet.
struct StreamState {
    EventStreamParser parser;
    ui::WindowHandle window = 0;
    const bool* stopping = nullptr;
    std::mutex* mutex = nullptr;
    long status = 0;
    CURL* curl = nullptr;
};

std::size_t OnStreamData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    // The status is read once, at the first body chunk. Returning 0 counts as a write error to
    // libcurl and aborts the transfer, so Run pauses and tries again.
    if (state->status == 0) {
        curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &state->status);
    }
    if (state->status != 200) {
        return 0;  // a refusal's body is no event stream
    }
    // One chunk can finish zero, one or several events. Returning size * count tells libcurl that
    // every byte was taken.
    for (GatewayEvent& event : state->parser.Feed(std::string_view(data, size * count))) {
        ui::Message message;
        message.id = kGatewayEventMessage;
        message.payload = std::move(event);
        ui::PostMessage(state->window, std::move(message));
    }
    return size * count;
}

// Ends a transfer within a second of the stop.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // stopping_ is a plain bool written by the destructor under mutex_, so it is read under the
    // same lock. A nonzero return aborts the transfer.
    auto* state = static_cast<StreamState*>(user);
    const std::lock_guard lock(*state->mutex);
    return *state->stopping ? 1 : 0;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    // The size is checked before appending, so the body never exceeds kLongestList.
    if (body->size() + size * count > kLongestList) {
        return 0;
    }
    body->append(data, size * count);
    return size * count;
}

// A field's value: what follows its name and colon, less one space.
std::string FieldValue(const std::string& line, std::size_t name_and_colon) {
    // "data: {}" with 5 gives "{}", while "data:  x" keeps one of its two spaces. Callers pass the
    // length of a prefix they already matched, so substr stays in range.
    std::string value = line.substr(name_and_colon);
    if (value.starts_with(' ')) {
        value.erase(0, 1);
    }
    return value;
}

}  // namespace

// line_ and current_ persist between calls, so an event split across chunks is finished by a later
// Feed. For "event: paused\ndata: {}\n\n" it returns one event, {"paused", "{}"}. A trailing '\r'
// is removed, so CRLF lines parse the same way.
std::vector<GatewayEvent> EventStreamParser::Feed(std::string_view piece) {
    std::vector<GatewayEvent> events;
    for (const char c : piece) {
        if (c != '\n') {
            if (line_.size() < kLongestLine) {
                line_ += c;
            }
            continue;
        }
        if (!line_.empty() && line_.back() == '\r') {
            line_.pop_back();
        }
        if (line_.empty()) {
            // A blank line after only ignored lines, such as ": ping", yields no event. An event
            // with data but no type becomes "message".
            if (!current_.type.empty() || !current_.data.empty()) {
                if (current_.type.empty()) {
                    current_.type = "message";
                }
                events.push_back(std::move(current_));
            }
            // Resetting after the move leaves the next event starting empty, whatever the
            // moved-from strings hold.
            current_ = {};
        } else if (line_.rfind("event:", 0) == 0) {
            current_.type = FieldValue(line_, 6);
        } else if (line_.rfind("data:", 0) == 0) {
            // Several data lines are joined with '\n': "data: a" and then "data: b" give "a\nb".
            if (!current_.data.empty()) {
                current_.data += '\n';
            }
            current_.data += FieldValue(line_, 5);
        }
        line_.clear();
    }
    return events;
}

GatewayEvents::GatewayEvents(ui::WindowHandle window, std::string gateway_url,
                             std::function<std::string()> token)
    : window_(window), gateway_url_(std::move(gateway_url)), token_(std::move(token)) {
    // The thread starts in the body, after every member is built, and Run makes its first attempt
    // without a pause.
    thread_ = std::thread([this] { Run(); });
}

GatewayEvents::~GatewayEvents() {
    {
        const std::lock_guard lock(mutex_);
        // Setting the flag under the lock makes Wait return Stop and OnProgress abort an open
        // stream. join then waits for Run to return.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void GatewayEvents::ConnectNow() {
    {
        const std::lock_guard lock(mutex_);
        // If this is called while a stream is open, the flag survives until Wait, which returns
        // ConnectNow at once and resets the pause.
        connect_now_ = true;
    }
    wake_.notify_all();
}

GatewayEvents::Woken GatewayEvents::Wait(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakes. Stop wins over connect_now_, and exchange clears the
    // wish so that one call wakes only once.
    wake_.wait_for(lock, pause, [this] { return stopping_ || connect_now_; });
    if (stopping_) {
        return Woken::Stop;
    }
    return std::exchange(connect_now_, false) ? Woken::ConnectNow : Woken::PauseOver;
}

void GatewayEvents::Run() {
    std::chrono::milliseconds pause = kFirstPause;
    while (true) {
        {
            // A wish to connect now is met by this attempt.
            const std::lock_guard lock(mutex_);
            connect_now_ = false;
        }
        const auto opened = std::chrono::steady_clock::now();
        // The token is asked on every attempt. An empty token or a port not owned by the current
        // user skips the stream, but the loop still pauses and doubles as after a failure.
        const std::string token = token_ ? token_() : std::string();
        if (!token.empty() && config::IsOwnGatewayPort(Origin(gateway_url_))) {
            ReadOnce(token);
        }
        // A stream that stayed open a while was a good one: the next
        // attempt comes soon again.
        if (std::chrono::steady_clock::now() - opened > kLongestPause) {
            pause = kFirstPause;
        }
        switch (Wait(pause)) {
            case Woken::Stop:
                return;
            case Woken::ConnectNow:
                pause = kFirstPause;
                break;
            case Woken::PauseOver:
                // 16 s * 2 = 32 s, which is capped to 30 s.
                pause = std::min(pause * 2, kLongestPause);
                break;
        }
    }
}

void GatewayEvents::ReadOnce(const std::string& token) {
    provision::CurlEasy handle(curl_easy_init());
    provision::CurlHeaderList headers;
    if (!handle || !headers.Append("Authorization: Bearer " + token) ||
        !headers.Append("Accept: text/event-stream")) {
        return;
    }
    StreamState state;
    state.window = window_;
    state.stopping = &stopping_;
    state.mutex = &mutex_;
    state.curl = handle.get();
    CURL* curl = handle.get();
    // Any path in gateway_url is replaced by /api/events.
    const std::string address = Origin(gateway_url_) + "/api/events";
    bool ok = SetCommon(curl, address, headers.get());
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnStreamData) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state) == CURLE_OK;
    // Without NOPROGRESS 0, libcurl never calls OnProgress, and an idle stream could not be ended
    // by the destructor. No total timeout is set, so only the server, an error, a refused write or
    // a stop ends the stream.
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state) == CURLE_OK;
    if (ok) {
        // The result is ignored, because every ending leads back to Run's pause.
        curl_easy_perform(curl);
    }
}

// Blocks the caller for at most kListSeconds of transfer. Every failure, including a non-200
// status, gives an empty list.
std::vector<ConversationEntry> FetchConversations(const std::string& gateway_url,
                                                  const std::string& token, std::size_t limit) {
    const std::string origin = Origin(gateway_url);
    if (token.empty() || !config::IsOwnGatewayPort(origin)) {
        return {};
    }
    provision::CurlEasy handle(curl_easy_init());
    provision::CurlHeaderList headers;
    if (!handle || !headers.Append("Authorization: Bearer " + token)) {
        return {};
    }
    CURL* curl = handle.get();
    std::string body;
    bool ok = SetCommon(curl, origin + "/api/conversations", headers.get());
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT, kListSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    long status = 0;
    if (!ok || curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        return {};
    }
    // The expected shape is {"conversations": [{"id", "title", "stamp"}]}. Items without a string
    // id are dropped, a missing title becomes empty, and a missing stamp counts as 0.
    const auto answer = config::ParseJsonText(body);
    if (!answer || !answer->isObject() || !(*answer)["conversations"].isArray()) {
        return {};
    }
    struct Dated {
        double stamp;
        ConversationEntry entry;
    };
    std::vector<Dated> all;
    for (const Json::Value& item : (*answer)["conversations"]) {
        if (item.isObject() && item["id"].isString()) {
            all.push_back({item["stamp"].isNumeric() ? item["stamp"].asDouble() : 0.0,
                           {item["id"].asString(),
                            item["title"].isString() ? item["title"].asString() : std::string()}});
        }
    }
    // Newest stamp first. stable_sort keeps the server's order among equal stamps, so stamps 5, 9,
    // 5 come out as 9 and then the two 5s in their first order.
    std::stable_sort(all.begin(), all.end(),
                     [](const Dated& a, const Dated& b) { return a.stamp > b.stamp; });
    std::vector<ConversationEntry> entries;
    // A limit of 0 gives an empty list.
    for (std::size_t i = 0; i < all.size() && i < limit; ++i) {
        entries.push_back(std::move(all[i].entry));
    }
    return entries;
}

}  // namespace lumbra::chat
