#pragma once
// One request to Corvane's page test hook (its socket in the test's data
// folder): the script in, "ok\n..." or "error\n..." out; empty when the hook
// did not answer within `timeout_ms`.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace lumbra::test {

inline std::string AskPage(const std::string& socket_path, const std::string& script,
                           int timeout_ms = 15000) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    if (::send(fd.get(), script.data(), script.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(script.size())) {
        return {};
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

}  // namespace lumbra::test
