/*
 * Fetches a small braced answer over plain HTTP. It splits the URL, resolves the host, and tries
 * each address with a non-blocking connect. It then sends one GET with Connection: Close and reads
 * a single block. One deadline, computed on entry, bounds every step, so the exchange keeps to
 * timeout_ms. An oversized declared Content-Length, a missing header end, or a body without braces
 * gives empty text, as does every failure.
 */
#include "provision/socket_text.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/ascii_text.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd.h"
#include "provision/url_parts.h"

namespace lumbra::provision {
namespace {

// Caps the host and the path before they are pasted into the request line.
constexpr std::size_t kMaxPartChars = 2048;
// One recv fills at most this many bytes, and nothing after them is ever read.
constexpr std::size_t kReceiveBytes = 4095;

// Frees the resolver's list on every return path out of Connect.
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 1.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // For example, when the deadline passed 250 ms ago, left is -250 and the result is 1. That
    // matters because a poll time-out of 0 returns at once and a zero socket time-out means none
    // at all.
    return static_cast<int>(std::max<long long>(1, left));
}

// Sending and receiving give up at the deadline.
bool SetTimeouts(int fd, Clock::time_point deadline) {
    const int ms = RemainingMs(deadline);
    // For example, 1,500 ms becomes {1 s, 500,000 µs}.
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

// Connects within the time-out; a blocking connect could hang for minutes.
bool ConnectWithin(int fd, const addrinfo& address, Clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    // In non-blocking mode, connect returns EINPROGRESS at once instead of waiting for the
    // kernel's own, much longer, time-out.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return false;
        }
        // The socket turns writable once the connection attempt ends, whether or not it succeeded;
        // SO_ERROR tells which. poll returns 0 on time-out.
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, RemainingMs(deadline)) != 1) {
            return false;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return false;
        }
    }
    // Restoring blocking mode makes the later send and recv wait, bounded by the socket time-outs.
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

platform::UniqueFd Connect(const UrlParts& url, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    std::string host = url.host;
    // A bracketed IPv6 literal such as "[::1]" becomes "::1" for getaddrinfo.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(url.port).c_str(), &hints, &found) != 0) {
        return {};
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    // Addresses are tried in resolver order, all against the same deadline, so each later address
    // gets less time.
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        platform::UniqueFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, 0));
        if (fd && ConnectWithin(fd.get(), *address, deadline)) {
            return fd;
        }
    }
    return {};
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a peer that closed the connection give EPIPE instead of a SIGPIPE
        // that would end the process.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A send of 0 bytes counts as failure, so the loop cannot spin without progress.
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The Content-Length the head declares, when it declares one; a number too
// large to hold counts as the largest size.
std::optional<std::uint64_t> DeclaredLength(std::string_view head) {
    constexpr std::string_view kName = "content-length:";
    std::size_t line = 0;
    while (line < head.size()) {
        // The last line, which has no CRLF, ends at head.size(). Stepping past it leaves line
        // beyond the size, which ends the loop.
        const std::size_t end = std::min(head.find("\r\n", line), head.size());
        const std::string_view text = head.substr(line, end - line);
        line = end + 2;
        // Only "content-length:" with no space before the colon is recognised, in any letter case.
        if (text.size() < kName.size() ||
            !platform::EqualsIgnoreAsciiCase(text.substr(0, kName.size()), kName)) {
            continue;
        }
        std::string_view value = text.substr(kName.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        std::uint64_t length = 0;
        // from_chars stops at the first non-digit, so "42\r" reads as 42. A value with no leading
        // digit leaves at unchanged, and the loop goes on to the next line.
        const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc::result_out_of_range) {
            // For example, "99999999999999999999999" does not fit in 64 bits and yields the
            // maximum, which exceeds any limit.
            return std::numeric_limits<std::uint64_t>::max();
        }
        if (error == std::errc() && at != value.data()) {
            return length;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string GetBracedTextOverSocket(const std::string& url, std::size_t max_answer_bytes,
                                    int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto parts = SplitUrl(url);
    // https is refused here because this path has no TLS.
    if (!parts || parts->scheme != "http" || parts->host.size() > kMaxPartChars ||
        parts->path_and_query.size() > kMaxPartChars) {
        return {};
    }
    const platform::UniqueFd fd = Connect(*parts, deadline);
    if (!fd || !SetTimeouts(fd.get(), deadline)) {
        return {};
    }
    // The Host header names the port too when the address has its own one,
    // or a server with several sites on other ports could not tell them apart.
    const std::string host =
        parts->explicit_port ? parts->host + ":" + std::to_string(parts->port) : parts->host;
    const std::string request = "GET " + parts->path_and_query + " HTTP/1.1\r\nHOST:" + host +
                                "\r\nConnection: Close\r\n\r\n";
    // The time-outs are set again so that the receive gets only the time still left after sending.
    if (!SendAll(fd.get(), request) || !SetTimeouts(fd.get(), deadline)) {
        return {};
    }
    std::string answer(kReceiveBytes, '\0');
    ssize_t received = -1;
    do {
        received = ::recv(fd.get(), answer.data(), answer.size(), 0);
    } while (received < 0 && errno == EINTR);
    // 0 means the peer closed the connection without answering; a negative result is an error,
    // including a time-out.
    if (received <= 0) {
        return {};
    }
    answer.resize(static_cast<std::size_t>(received));
    const auto body_at = answer.find("\r\n\r\n");
    // The whole head must fit in the one block that was read.
    if (body_at == std::string::npos) {
        return {};
    }
    if (const auto declared = DeclaredLength(std::string_view(answer).substr(0, body_at));
        declared && *declared > max_answer_bytes) {
        return {};
    }
    const std::string_view body = std::string_view(answer).substr(body_at + 4);
    const auto open = body.find('{');
    const auto close = body.rfind('}');
    // For example, a body of `cb({"a":1});` yields `{"a":1}`.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return {};
    }
    return platform::CodePageToUtf8(body.substr(open, close - open + 1), platform::CodePage::Ansi);
}

}  // namespace lumbra::provision
