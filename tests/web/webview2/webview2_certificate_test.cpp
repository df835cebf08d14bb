// Certificate errors of a page served over TLS with a self-signed
// certificate on 127.0.0.1: the browser's handlers decide, at once or later
// through a deferral; without a handler the load fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "support/temp_dir.h"
#include "webview2_test_support.h"

namespace lumbra::ui {
namespace {

using namespace lumbra::webview2;

// Records the address of each certificate error it sees, then passes the event arguments to the
// test's decision function. That function sets the action and may take a deferral.
class CertificateRule final
    : public ComObject<CertificateRule, ICoreWebView2ServerCertificateErrorDetectedEventHandler> {
  public:
    using Decide = std::function<void(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args)>;
    explicit CertificateRule(Decide decide) : decide_(std::move(decide)) {}
    HRESULT Invoke(ICoreWebView2*,
                   ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) override {
        CoTaskString uri;
        args->get_RequestUri(uri.Put());
        uris.push_back(uri.Utf8());
        decide_(args);
        return S_OK;
    }
    std::vector<std::string> uris;

  private:
    Decide decide_;
};

// A self-signed certificate for 127.0.0.1, made for this test run.
struct SelfSigned {
    test::TempDir dir;
    // These paths sit inside the temporary directory. They are declared after dir so that dir is
    // built first, because members are initialized in declaration order.
    std::string cert = dir / "cert.pem";
    std::string key = dir / "key.pem";
    SelfSigned() {
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + cert + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
};

class CertificateTest : public test::WebView2Test {
  protected:
    void SetUp() override {
        test::WebView2Test::SetUp();
        tls =
            std::make_unique<httplib::SSLServer>(certificate.cert.c_str(), certificate.key.c_str());
        tls->Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<title>secure</title>", "text/html");
        });
        // bind_to_any_port picks a free port, so the address is known before the listening thread
        // starts. A non-positive result fails the assertion.
        tls_port = tls->bind_to_any_port("127.0.0.1");
        ASSERT_GT(tls_port, 0);
        tls_thread = std::thread([this] { tls->listen_after_bind(); });
        // Waits until the listen loop is running, so the first navigation does not race it.
        test::WaitUntilRunning(*tls);
    }
    void TearDown() override {
        // stop ends listen_after_bind, which lets the join return. The base teardown then closes
        // the browser.
        tls->stop();
        tls_thread.join();
        test::WebView2Test::TearDown();
    }
    std::string SecureUrl() const { return "https://127.0.0.1:" + std::to_string(tls_port) + "/"; }
    void Use(ComPtr<CertificateRule> rule) {
        // The event lives on ICoreWebView2_14, and the assertion fails if the browser does not
        // offer that interface. The registration token is not kept.
        auto web_view = ComPtr<ICoreWebView2>(view->GetWebView2()).As<ICoreWebView2_14>();
        ASSERT_TRUE(web_view);
        EventRegistrationToken token{};
        ASSERT_EQ(web_view->add_ServerCertificateErrorDetected(rule.get(), &token), S_OK);
    }

    SelfSigned certificate;
    std::unique_ptr<httplib::SSLServer> tls;
    int tls_port = 0;
    std::thread tls_thread;
};

TEST_F(CertificateTest, WithoutAHandlerTheLoadFails) {
    EXPECT_FALSE(Load(SecureUrl()));
    EXPECT_EQ(window->last_status, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID);
}

TEST_F(CertificateTest, HandlersDecideAtOnceOrThroughADeferral) {
    struct Case {
        const char* name;
        COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action;
        bool deferred;
        bool loads;
    };
    // The deferred default case is expected not to load, which means the default action for this
    // certificate ends as a failed navigation.
    const Case cases[] = {
        {"allow", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW, false, true},
        {"allow later", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW, true, true},
        {"cancel", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL, false, false},
        {"default later", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a fresh browser: an allowed certificate is remembered.
        TearDown();
        SetUp();
        ComPtr<ICoreWebView2Deferral> pending;
        auto rule = MakeCom<CertificateRule>(
            [&](ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
                args->put_Action(c.action);
                if (c.deferred) {
                    // A deferral holds the decision back until Complete is called. The action set
                    // just before it is the one that then applies.
                    args->GetDeferral(pending.Put());
                }
            });
        Use(rule);
        const std::size_t before = Count("NavigationCompleted");
        ASSERT_TRUE(view->Navigate(SecureUrl()));
        if (c.deferred) {
            // First the handler must have taken the deferral. The pause then shows that no
            // completion arrives while the deferral is held.
            ASSERT_TRUE(PumpUntil([&] { return bool(pending); }, kLoadMs));
            Pump(300);
            EXPECT_EQ(Count("NavigationCompleted"), before) << "decided before the deferral ended";
            pending->Complete();
        }
        ASSERT_TRUE(PumpUntil([&] { return Count("NavigationCompleted") > before; }, kLoadMs));
        EXPECT_EQ(window->last_success, c.loads);
        // The handler must have fired exactly once, for the secure page's own address.
        EXPECT_EQ(rule->uris, std::vector<std::string>{SecureUrl()});
        if (c.loads) {
            EXPECT_EQ(Script("document.title"), "\"secure\"");
        }
    }
}

}  // namespace
}  // namespace lumbra::ui
