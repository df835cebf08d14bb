// The certificate rule of the chat window: which hosts count as loopback,
// how the host is taken from an address, and the handler's decision for
// each address, always completing its deferral.

#include "chat/certificate_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace lumbra::chat {
namespace {

using namespace lumbra::webview2;

TEST(CertificateRuleTest, OnlyLoopbackHostsCount) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.255.10.3", true},
        {"localhost", true},
        {"LocalHost", true},
        {"::1", true},
        {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"[::ffff:127.0.0.2]", true},
        {"", false},
        {"0.0.0.0", false},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"10.0.0.1", false},
        {"192.168.1.10", false},
        {"169.254.0.1", false},
        {"::", false},
        {"::2", false},
        {"[::2]", false},
        {"::ffff:10.0.0.1", false},
        {"fe80::1", false},
        {"example.com", false},
        {"localhost.example.com", false},
        {"127.0.0.1.example.com", false},
        {"evil-localhost", false},
        {"sub.localhost", false},
        {"localhost.", false},
        {"127.1", false},
        {"2130706433", false},
        {"0x7f000001", false},
        {"127.0.0.1 ", false},
        {"[127.0.0.1]", false},
        {"[::1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << "'" << c.host << "'";
    }
}

TEST(CertificateRuleTest, TheHostIsTakenFromTheAddress) {
    struct Case {
        const char* uri;
        const char* host;
    };
    const Case cases[] = {
        {"https://127.0.0.1:18789/?token=x", "127.0.0.1"},
        {"https://localhost/", "localhost"},
        {"https://[::1]:8443/path", "[::1]"},
        {"https://user:pw@127.0.0.1/", "127.0.0.1"},
        {"https://127.0.0.1@example.com/", "example.com"},
        {"https://example.com#127.0.0.1", "example.com"},
        {"https://example.com?h=127.0.0.1", "example.com"},
        {"https://example.com/127.0.0.1", "example.com"},
        {"127.0.0.1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostOfUri(c.uri), c.host) << c.uri;
    }
}

// Arguments of a certificate error as the browser hands them over.
class Arguments final
    : public ComObject<Arguments, ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
  public:
    explicit Arguments(std::string uri) : uri_(std::move(uri)) {}
    HRESULT get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
        return S_OK;
    }
    HRESULT get_RequestUri(LPWSTR* uri) override {
        *uri = CoTaskText(uri_);
        return S_OK;
    }
    HRESULT get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* action) override {
        *action = action_;
        return S_OK;
    }
    HRESULT put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) override {
        action_ = action;
        decided = true;
        return S_OK;
    }
    HRESULT GetDeferral(ICoreWebView2Deferral** deferral) override;

    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action_ =
        COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
    bool decided = false;
    bool action_set_before_completion = false;
    int deferrals = 0;
    int completions = 0;

  private:
    std::string uri_;
};

class Deferral final : public ComObject<Deferral, ICoreWebView2Deferral> {
  public:
    explicit Deferral(Arguments* args) : args_(args) {}
    HRESULT Complete() override {
        ++args_->completions;
        args_->action_set_before_completion = args_->decided;
        return S_OK;
    }

  private:
    ComPtr<Arguments> args_;
};

HRESULT Arguments::GetDeferral(ICoreWebView2Deferral** deferral) {
    ++deferrals;
    *deferral = MakeCom<Deferral>(this).Detach();
    return S_OK;
}

TEST(CertificateRuleTest, PortsOfAddresses) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"https://127.0.0.1:18789/", 18789},
        {"https://127.0.0.1/", 443},
        {"http://localhost", 80},
        {"https://[::1]:20001/x", 20001},
        {"https://[::1]/", 443},
        {"https://user:pass@127.0.0.1:5/", 5},
        {"https://127.0.0.1:/", std::nullopt},
        {"https://127.0.0.1:70000/", std::nullopt},
        {"https://127.0.0.1:12a/", std::nullopt},
        {"ftp://127.0.0.1/", std::nullopt},
        {"127.0.0.1:18789", std::nullopt},
    };
    for (const auto& [uri, port] : cases) {
        EXPECT_EQ(PortOfUri(uri), port) << uri;
    }
}

TEST(CertificateRuleTest, TheHandlerAllowsTheGatewaysPortOnLoopbackAndRefusesEverythingElse) {
    struct Case {
        const char* uri;
        COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action;
    };
    // The gateway was moved to port 20001.
    const Case cases[] = {
        {"https://127.0.0.1:20001/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW},
        {"https://localhost:20001/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW},
        {"https://[::1]:20001/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW},
        {"https://127.0.0.1:18789/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
        {"https://[::1]/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
        {"https://example.com/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
        {"https://10.1.2.3/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
        {"https://127.0.0.1.example.com/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
        {"https://127.0.0.1@example.com/", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
        {"", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
    };
    const auto handler = MakeCom<CertificateErrorHandler>(20001);
    for (const Case& c : cases) {
        const auto args = MakeCom<Arguments>(c.uri);
        EXPECT_EQ(handler->Invoke(nullptr, args.get()), S_OK);
        EXPECT_EQ(args->action_, c.action) << c.uri;
        EXPECT_EQ(args->deferrals, 1) << c.uri;
        EXPECT_EQ(args->completions, 1) << c.uri;
        EXPECT_TRUE(args->action_set_before_completion) << c.uri;
    }
}

}  // namespace
}  // namespace lumbra::chat
