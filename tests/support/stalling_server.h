#pragma once
// A loopback HTTP server that never finishes an answer, for the tests of
// bounded waits: "silent" accepts and reads the request and then says
// nothing; "trickling" sends a head promising a large body and then two
// bytes a second. It serves every connection the same way, binds 127.0.0.1
// only, and stops when destroyed (and at the latest after its lifetime).
//
// Header-only, because it serves more than one test binary.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumbra::test {

class StallingServer {
  public:
    enum class Mode { Silent, Trickling };
    static constexpr int kLifetimeSeconds = 300;

    explicit StallingServer(Mode mode) : mode_(mode) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener_ >= 0) {
                ::close(listener_);
            }
            throw std::runtime_error("the stalling server could not listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;
    ~StallingServer() {
        stop_ = true;
        thread_.join();
        for (const int client : clients_) {
            ::close(client);
        }
        ::close(listener_);
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Connections accepted so far.
    int connections() const { return accepted_; }

  private:
    void Serve() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kLifetimeSeconds);
        auto next_trickle = std::chrono::steady_clock::now();
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) == 1) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    clients_.push_back(client);
                    ++accepted_;
                    if (mode_ == Mode::Trickling) {
                        Send(client,
                             "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n"
                             "Content-Type: application/json\r\n\r\n{");
                    }
                }
            }
            // Requests are read and dropped, so no client is stopped by a
            // full socket buffer.
            for (const int client : clients_) {
                char sink[1024];
                while (::recv(client, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
            }
            if (mode_ == Mode::Trickling && std::chrono::steady_clock::now() >= next_trickle) {
                next_trickle += std::chrono::seconds(1);
                for (const int client : clients_) {
                    Send(client, "  ");
                }
            }
        }
    }

    static void Send(int client, const std::string& text) {
        (void)!::send(client, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;  // the serving thread's, until it has ended
    std::thread thread_;
};

}  // namespace lumbra::test
