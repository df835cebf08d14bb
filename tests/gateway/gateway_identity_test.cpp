// Whose program listens on the gateway's port: the port a loopback address
// names, and the verdict for nobody, our own listener, and another user's
// (a child that became "nobody"), which is named with its process. The
// binary runs in namespaces of its own (private_namespaces.cpp).

#include "gateway/gateway_identity.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "platform/file_system.h"
#include "support/foreign_listener.h"
#include "support/net_test_support.h"

namespace lumbra::config::test {
namespace {

using lumbra::test::ForeignListener;

TEST(GatewayIdentityTest, TheLoopbackPortOfAnAddress) {
    struct Case {
        const char* url;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18789", 18789},
        {"http://127.0.0.1:18789?token=abc", 18789},
        {"http://127.0.0.1:18789/chat#x", 18789},
        {"HTTP://LocalHost:5", 5},
        {"http://[::1]:7/", 7},
        {"http://127.0.0.1/", 80},
        {"https://127.0.0.1", 443},
        {"http://127.0.0.2:18789", std::nullopt},
        {"http://example.com:18789", std::nullopt},
        {"http://127.0.0.1.example.com:18789", std::nullopt},
        {"http://user@127.0.0.1:18789", std::nullopt},
        {"http://[::1]x:7", std::nullopt},
        {"http://[::1:7", std::nullopt},
        {"http://127.0.0.1:0", std::nullopt},
        {"http://127.0.0.1:65536", std::nullopt},
        {"http://127.0.0.1:18789x", std::nullopt},
        {"ftp://127.0.0.1:21", std::nullopt},
        {"127.0.0.1:18789", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoopbackPort(c.url), c.port) << c.url;
    }
}

TEST(GatewayIdentityTest, OnlyTheCurrentUsersListenerIsTheGateway) {
    const auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };

    const int unused = lumbra::test::UnusedLoopbackPort();
    EXPECT_EQ(CheckGatewayPort(url(unused)).owner, PortOwner::Nobody);
    EXPECT_FALSE(IsOwnGatewayPort(url(unused)));
    EXPECT_EQ(CheckGatewayPort("http://example.com:80").owner, PortOwner::Unknown);

    httplib::Server own;
    const int port = own.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { own.listen_after_bind(); });
    EXPECT_EQ(CheckGatewayPort(url(port)).owner, PortOwner::CurrentUser);
    EXPECT_TRUE(IsOwnGatewayPort(url(port)));
    EXPECT_TRUE(IsOwnGatewayPort("http://localhost:" + std::to_string(port) + "/?token=x"));

    if (ForeignListener::Possible()) {
        // Another user beside our listener on the same port, on ::1.
        ForeignListener foreign("::1", static_cast<std::uint16_t>(port));
        ASSERT_EQ(foreign.port(), port);
        const GatewayPortCheck check = CheckGatewayPort(url(port));
        EXPECT_EQ(check.owner, PortOwner::OtherUser);
        EXPECT_EQ(check.port, port);
        EXPECT_EQ(check.holder, platform::RunningProgramFile() + ", PID " +
                                    std::to_string(foreign.pid()) + ", nobody");
        EXPECT_FALSE(IsOwnGatewayPort(url(port)));
        EXPECT_EQ(foreign.Received(), "");
    }
    own.stop();
    serving.join();
}

}  // namespace
}  // namespace lumbra::config::test
