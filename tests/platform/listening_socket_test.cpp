// The loopback listeners of a port as the kernel's socket tables show them:
// our own sockets and another user's, on every address form a connection to
// the loopback port may reach, and the sockets that must not count. The
// binary runs in network namespaces of its own, so every port is ours to
// use.

#include "platform/listening_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "support/foreign_listener.h"

namespace lumbra::platform {
namespace {

// A socket of this process bound to `address` (IPv4 or IPv6 text) and
// `port` (0: any), listening when asked.
struct OwnSocket {
    OwnSocket(const std::string& address, std::uint16_t wanted, bool listening = true) {
        sockaddr_storage storage{};
        const socklen_t length = test::SocketAddress(address, wanted, storage);
        fd = UniqueFd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            (listening && ::listen(fd.get(), 4) != 0)) {
            fd.reset();
            return;
        }
        sockaddr_storage bound{};
        socklen_t bound_length = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
        port =
            ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    UniqueFd fd;
    std::uint16_t port = 0;
};

std::vector<ListeningSocket> Listeners(std::uint16_t port) {
    const auto found = LoopbackListeners(port);
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<ListeningSocket>{});
}

struct Form {
    const char* bound;    // the address the listener binds
    const char* shown;    // how the table names it
    bool takes_loopback;  // whether a loopback connection may reach it
};

constexpr Form kForms[] = {
    {"127.0.0.1", "127.0.0.1", true},
    {"0.0.0.0", "0.0.0.0", true},
    {"::1", "::1", true},
    {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
    {"::", "::", true},
    {"127.0.0.2", "127.0.0.2", false},
};

TEST(ListeningSocketTest, OwnListenersAreFoundWithTheirOwnerAndProcess) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.bound);
        const OwnSocket socket(form.bound, 0);
        ASSERT_TRUE(socket.fd) << "cannot listen there";
        const auto found = Listeners(socket.port);
        if (!form.takes_loopback) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].address, form.shown);
        EXPECT_EQ(found[0].port, socket.port);
        EXPECT_EQ(found[0].owner, ::geteuid());
        EXPECT_TRUE(found[0].owned_by_current_user);
        const auto holder = FindSocketHolder(found[0].inode);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, ::getpid());
        EXPECT_EQ(holder->program, RunningProgramFile());
    }
}

TEST(ListeningSocketTest, AnotherUsersListenersAreFoundWithTheirOwnerAndProcess) {
    if (!test::ForeignListener::Possible()) {
        GTEST_SKIP() << "only root may listen as another user";
    }
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.bound);
        test::ForeignListener foreign(form.bound, 0);
        ASSERT_NE(foreign.port(), 0) << "cannot listen there";
        const auto found = Listeners(foreign.port());
        if (!form.takes_loopback) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].address, form.shown);
        EXPECT_EQ(found[0].owner, test::ForeignListener::kNobody);
        EXPECT_FALSE(found[0].owned_by_current_user);
        const auto holder = FindSocketHolder(found[0].inode);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, foreign.pid());
        EXPECT_FALSE(holder->program.empty());
    }
    EXPECT_EQ(AccountName(test::ForeignListener::kNobody), "nobody");
    EXPECT_EQ(AccountName(54321), "54321");
}

TEST(ListeningSocketTest, SocketsThatDoNotListenThereAreNotCounted) {
    // Bound without listening, and a connection's own end on the port.
    const OwnSocket bound("127.0.0.1", 0, false);
    ASSERT_TRUE(bound.fd);
    EXPECT_TRUE(Listeners(bound.port).empty());

    const OwnSocket server("127.0.0.1", 0);
    ASSERT_TRUE(server.fd);
    const OwnSocket other_port("127.0.0.1", 0);
    ASSERT_TRUE(other_port.fd);
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    UniqueFd accepted(::accept4(server.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    // The established pair shares the port with the listener; only the
    // listener counts, and the listener on another port does not.
    const auto found = Listeners(server.port);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].address, "127.0.0.1");
    EXPECT_EQ(found[0].inode, Listeners(server.port).at(0).inode);
    EXPECT_NE(found[0].inode, Listeners(other_port.port).at(0).inode);
}

}  // namespace
}  // namespace lumbra::platform
