/*
 * Checks that SplitUrl splits an address into scheme, host, port, whether the port was written,
 * and path with query, and that it refuses addresses no transfer can use. Each case runs under
 * SCOPED_TRACE, so a failed expectation names its URL.
 */
#include "provision/url_parts.h"

#include <gtest/gtest.h>

namespace lumbra::provision {
namespace {

TEST(SplitUrl, PartsOfWellFormedAddresses) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        bool explicit_port;
        const char* path_and_query;
    };
    // These cases expect the scheme back in lowercase, a missing port to take the scheme's default
    // (443 for https), a missing path to become "/" before the query, and a fragment to be
    // dropped.
    const Case cases[] = {
        {"https://example.com/a/b?c=d", "https", "example.com", 443, false, "/a/b?c=d"},
        {"http://127.0.0.1:18789?token=abc", "http", "127.0.0.1", 18789, true, "/?token=abc"},
        {"HTTPS://[::1]:8443", "https", "[::1]", 8443, true, "/"},
        {"http://host.example:65535/x#part", "http", "host.example", 65535, true, "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parts = SplitUrl(c.url);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(parts->explicit_port, c.explicit_port);
        EXPECT_EQ(parts->path_and_query, c.path_and_query);
    }
}

// Port 0 passes the address parser but names no port anything listens on.
TEST(SplitUrl, RefusesWhatNoTransferCanUse) {
    // Port 65536 is one past the largest port number, so it is refused like port 0.
    for (const char* url :
         {"http://127.0.0.1:0/", "https://example.com:0?x=1", "ftp://example.com/",
          "file:///etc/passwd", "http://", "not an address", "http://example.com:65536/"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(SplitUrl(url));
    }
}

}  // namespace
}  // namespace lumbra::provision
