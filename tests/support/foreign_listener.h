#pragma once
// A TCP listener of another user on a loopback address, for tests that a
// program never takes someone else's listener for its own: a child process
// that becomes that user (only root may switch users, so the test must run
// as root) before it makes its socket, answers every request with status 200
// and an empty body, and hands the bytes of each request back to the test.
// It ends with this object, or with the test process. Only the child's own
// pid is signalled, while it is still this process's uncollected child.
//
// Header-only: it serves test binaries of more than one folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace lumbra::test {

// Fills `storage` with `address` (IPv4 or IPv6 text) and `port`; the
// address's length, or 0 for text that is neither.
inline socklen_t SocketAddress(const std::string& address, std::uint16_t port,
                               sockaddr_storage& storage) {
    storage = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return sizeof *v4;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return sizeof *v6;
    }
    return 0;
}

class ForeignListener {
  public:
    static constexpr uid_t kNobody = 65534;

    // Whether this process may start one.
    static bool Possible() { return ::geteuid() == 0; }

    // Listens on `address` (IPv4 or IPv6 text) and `port` (0: any free one)
    // as `user`.
    ForeignListener(const std::string& address, std::uint16_t port, uid_t user = kNobody) {
        sockaddr_storage storage{};
        const socklen_t length = SocketAddress(address, port, storage);
        if (length == 0) {
            return;
        }
        int ready[2];
        int report[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            Serve(storage, length, user, ready[1], report[1]);
        }
        ::close(ready[1]);
        ::close(report[1]);
        report_ = report[0];
        if (pid_ > 0) {
            pollfd readable{ready[0], POLLIN, 0};
            std::uint16_t bound = 0;
            if (::poll(&readable, 1, 10000) == 1 &&
                ::read(ready[0], &bound, sizeof bound) == sizeof bound) {
                port_ = bound;
            }
        }
        ::close(ready[0]);
    }

    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    ~ForeignListener() { Stop(); }

    // Ends the listener; the port is free afterwards.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);  // our own uncollected child: the pid is still its own
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (report_ >= 0) {
            Read(0);
            ::close(report_);
            report_ = -1;
        }
    }

    // 0 until it listens (it could not, when the test is not root).
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The bytes of every request so far, after waiting at most `wait_ms`
    // for more.
    const std::string& Received(int wait_ms = 200) {
        Read(wait_ms);
        return received_;
    }

  private:
    // The child: only calls that are safe after fork() in a process with
    // threads.
    [[noreturn]] static void Serve(const sockaddr_storage& address, socklen_t length, uid_t user,
                                   int ready, int report) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
            ::_exit(1);
        }
        const int listener = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 16) != 0) {
            ::_exit(1);
        }
        sockaddr_storage bound{};
        socklen_t bound_length = sizeof bound;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_length);
        const std::uint16_t port =
            ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        if (::write(ready, &port, sizeof port) != sizeof port) {
            ::_exit(1);
        }
        ::close(ready);
        static constexpr char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        for (;;) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            char buffer[8192];
            std::size_t have = 0;
            // One request's head is enough: what a client sends first.
            while (have < sizeof buffer) {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 2000) != 1) {
                    break;
                }
                const ssize_t got = ::read(connection, buffer + have, sizeof buffer - have);
                if (got <= 0) {
                    break;
                }
                have += static_cast<std::size_t>(got);
                if (::memmem(buffer, have, "\r\n\r\n", 4) != nullptr) {
                    break;
                }
            }
            if (have > 0) {
                [[maybe_unused]] const ssize_t written = ::write(report, buffer, have);
                [[maybe_unused]] const ssize_t sent =
                    ::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    void Read(int wait_ms) {
        pollfd readable{report_, POLLIN, 0};
        while (report_ >= 0 && ::poll(&readable, 1, wait_ms) == 1) {
            char chunk[4096];
            const ssize_t got = ::read(report_, chunk, sizeof chunk);
            if (got <= 0) {
                return;
            }
            received_.append(chunk, static_cast<std::size_t>(got));
            wait_ms = 0;
        }
    }

    pid_t pid_ = -1;
    int report_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
};

}  // namespace lumbra::test
