// GetStringFromUrl against the loopback HTTP peer: what each of its attempts
// reads, and which attempt gets to answer.

#include "provision/http_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/deployment_settings.h"
#include "support/loopback_peer.h"
#include "support/net_test_support.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

using provision::GetStringFromUrl;

// The peer's text pattern: "0123456789" repeated.
std::string Digits(std::size_t size) {
    std::string text(size, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('0' + i % 10);
    }
    return text;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

class HttpTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir / "deployment.ini", "[Secrets]\nHttpUser=client-user\nHttpPassword=pw41\n");
        deployment = app::LoadDeploymentSettings(dir / "deployment.ini");
        peer = std::make_unique<LoopbackPeer>(
            "http_server.js", std::vector<std::string>{"--settings", dir / "deployment.ini"});
        // The proxy tests decide on proxies themselves.
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            envs.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
    }

    std::string Get(const std::string& path, bool json_headers = false) {
        return GetStringFromUrl(peer->Url(path), true, json_headers, deployment);
    }

    // How many requests for `path` reached the peer so far.
    std::size_t RequestsFor(const std::string& path) {
        std::size_t count = 0;
        for (const std::string& line : peer->Lines()) {
            count += line == "GET " + path;
        }
        return count;
    }

    TempDir dir;
    app::DeploymentSettings deployment;
    std::unique_ptr<LoopbackPeer> peer;
    std::vector<std::unique_ptr<ScopedEnv>> envs;
};

TEST_F(HttpTextTest, FirstAttemptReturnsTheWholeAnswer) {
    struct Case {
        std::string path;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"/text/20", Digits(20)},
        {"/text/100000", Digits(100000)},
        // An error page is still text.
        {"/missing", "<html>not here</html>"},
        // "é" arrives in two chunks, each converted on its own.
        {"/utf8-split", "caf\uFFFD\uFFFD!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Get(c.path), c.text);
        EXPECT_EQ(RequestsFor(c.path), 1u);
    }
}

TEST_F(HttpTextTest, FirstAttemptSendsCredentialsAndJsonHeadersWhenAsked) {
    EXPECT_EQ(Get("/auth"), R"({"auth":"ok"})");
    EXPECT_EQ(Get("/headers", true), R"({"contentType":"application/json;charset=UTF-8",)"
                                     R"("requestedWith":"XMLHttpRequest","userAgent":""})");
    EXPECT_EQ(Get("/headers", false), R"({"contentType":"","requestedWith":"","userAgent":""})");

    app::DeploymentSettings other = deployment;
    other.http_password = app::SecretText("pw99");
    EXPECT_EQ(GetStringFromUrl(peer->Url("/auth"), true, false, other), R"({"auth":"wrong"})");
}

TEST_F(HttpTextTest, LaterAttemptsReadAsMuchAsTheirRulesAllow) {
    const std::string small_object = R"({"version":"1.2.10.7"})";
    struct Case {
        const char* name;
        std::string path;
        bool json_headers;
        bool dead_proxy;  // the environment's proxy refuses connections
        std::string text;
        std::size_t requests;  // that reached the peer
    };
    const std::vector<Case> cases = {
        // The first attempt gets an empty answer; the second reads every block.
        {"second attempt", "/quiet-for-ajax/10000", true, false, Digits(10000), 2},
        // A loopback address never goes to the proxy: the first attempt
        // reads it whole.
        {"loopback past a dead proxy", "/text/10000", false, true, Digits(10000), 1},
        // Only the plain socket gets an answer, and only the braced part counts.
        {"socket attempt", "/bare-only/" + Escaped("HTTP junk " + small_object + " trailer"), false,
         false, small_object, 4},
        {"socket attempt without braces", "/bare-only/" + Escaped("no object here"), false, false,
         "", 4},
        // With its short head, an object of 4,000 bytes fits into the one
        // receive of 4,095 bytes; one of 4,100 bytes does not.
        {"socket attempt within 4,095 bytes", "/bare-only-object/4000", false, false,
         "{\"pad\":\"" + std::string(3990, 'p') + "\"}", 4},
        {"socket attempt past 4,095 bytes", "/bare-only-object/4100", false, false, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScopedEnv> proxy;
        if (c.dead_proxy) {
            proxy = std::make_unique<ScopedEnv>(
                "http_proxy", "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
        }
        EXPECT_EQ(Get(c.path, c.json_headers), c.text);
        EXPECT_EQ(RequestsFor(c.path), c.requests);
    }
}

// Text answers are short by nature; one above the cap is refused whole, with
// or without a Content-Length that says so, and is not asked for again by the
// later attempts. The socket attempt refuses an answer whose head declares
// more than the cap even when its first block holds an object.
TEST_F(HttpTextTest, AnswersAboveTheCapFail) {
    const std::size_t cap = provision::kMaxTextAnswerBytes;
    ASSERT_EQ(cap, 4u * 1024 * 1024);
    const std::string small_object = R"({"version":"1.2.10.7"})";
    struct Case {
        const char* name;
        std::string path;
        std::string text;
        std::size_t requests;  // that reached the peer
    };
    const std::vector<Case> cases = {
        {"declared at the cap", "/text/" + std::to_string(cap), Digits(cap), 1},
        {"undeclared at the cap", "/text-no-length/" + std::to_string(cap), Digits(cap), 1},
        {"declared above the cap", "/text/" + std::to_string(cap + 1), "", 1},
        {"undeclared above the cap", "/text-no-length/" + std::to_string(cap + 1), "", 1},
        {"far above the cap", "/text-no-length/" + std::to_string(8 * cap), "", 1},
        {"socket, declared within the cap", "/bare-declared/100/" + Escaped(small_object),
         small_object, 4},
        {"socket, declared above the cap",
         "/bare-declared/" + std::to_string(cap + 1) + "/" + Escaped(small_object), "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Get(c.path);
        EXPECT_EQ(text.size(), c.text.size());
        EXPECT_TRUE(text == c.text) << text.substr(0, 40);
        EXPECT_EQ(RequestsFor(c.path), c.requests);
    }
}

TEST_F(HttpTextTest, UnreachableServerGivesEmptyText) {
    const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/text/5";
    EXPECT_EQ(GetStringFromUrl(url, true, false, deployment), "");
    EXPECT_EQ(GetStringFromUrl("not an address", true, false, deployment), "");
}

TEST_F(HttpTextTest, HttpsIsNeverAskedOverPlainHttp) {
    // The peer speaks plain HTTP on this port and would answer a plain
    // request (even the socket's) with the object.
    const std::string path = "/bare-only/" + Escaped(R"({"a":1})");
    const std::string url = "https://127.0.0.1:" + std::to_string(peer->port()) + path;
    EXPECT_EQ(GetStringFromUrl(url, true, false, deployment), "");
    EXPECT_EQ(RequestsFor(path), 0u);
}

TEST_F(HttpTextTest, ServerCertificatesAreChecked) {
    ASSERT_TRUE(MakeSelfSignedCertificate(dir.path()));
    LoopbackPeer tls_peer("http_server.js",
                          {"--tls-cert", dir / "cert.pem", "--tls-key", dir / "key.pem"});
    const std::string url = "https://127.0.0.1:" + std::to_string(tls_peer.port()) + "/text/5";
    EXPECT_EQ(GetStringFromUrl(url, true, false, deployment), "");
    EXPECT_TRUE(tls_peer.Lines().empty());
}

}  // namespace
}  // namespace lumbra::test
