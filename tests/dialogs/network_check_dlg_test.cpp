#include "dialogs/network_check_dlg.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "app/language_file.h"
#include "app/language_table.h"
#include "dialog_test_support.h"
#include "platform/gobject_ptr.h"
#include "support/stalling_server.h"
#include "ui/controls.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

class NetworkCheckDialogTest : public test::DialogTest {
  protected:
    // A check with a reachable hop, one behind an intercepting proxy and one
    // without an address.
    static std::vector<provision::HopResult> Results() {
        provision::HopResult store;
        store.hop = {app::GetText("NetHopStore", "UI"), "https://store.example/"};
        store.failure = {provision::TransferFault::Certificate, 0, "Corp Inspection CA"};
        provision::HopResult update;
        update.hop = {app::GetText("NetHopUpdate", "UI"), "https://update.example/"};
        update.reachable = true;
        update.status = 200;
        update.took = std::chrono::milliseconds(42);
        provision::HopResult provider;
        provider.hop = {app::GetText("NetHopProvider", "UI"), ""};
        provider.not_configured = true;
        return {update, store, provider};
    }
};

TEST_F(NetworkCheckDialogTest, OneLinePerHopAndTheReportGoesToTheClipboard) {
    provision::NetworkSettings settings;
    settings.mode = provision::ProxyMode::Manual;
    settings.proxy_address = "proxy.corp:3128";
    std::string shown;
    std::string copied;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        shown = dialog.FindControlAs<ui::RichEdit>("report")->GetText();
        dialog.FindControlAs<ui::Button>("btnCopy")->Click();
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        copied = text != nullptr ? text : "";
        g_free(text);
        dialog.FindControlAs<ui::Button>("btnNo")->Click();
    });
    ShowNetworkCheckResults(0, Results(), settings);
    EXPECT_EQ(shown,
              "Update server: reachable, 42 ms\n"
              "Object store: certificate not trusted, issued by \"Corp Inspection CA\"; if your "
              "network inspects encrypted connections, add that certificate authority under "
              "Settings > Network\n"
              "Model provider: no address set\n");
    EXPECT_NE(copied.find("Proxy: manual proxy.corp:3128"), std::string::npos) << copied;
    EXPECT_NE(copied.find("https://store.example/"), std::string::npos) << copied;
    EXPECT_NE(copied.find("issued by \"Corp Inspection CA\""), std::string::npos) << copied;
}

// The store's address takes the account of the configuration answer; the
// provider's is the chosen provider's.
TEST_F(NetworkCheckDialogTest, HopsComeFromTheDeploymentAndTheChoices) {
    config::CModelConfig store;
    store.Locked([](config::ModelStore& data) {
        data.account_id = "acct9";
        data.selected_provider = 1;
        data.providers[1].base_url = "https://api.provider.example/v1";
    });
    app::App().deployment.object_store_endpoint_form = "https://%s.store.example";
    const auto hops = ProductHops(app::App(), store);
    ASSERT_EQ(hops.size(), 5u);
    EXPECT_EQ(hops[1].url, "https://acct9.store.example");
    EXPECT_EQ(hops[3].url, "https://api.provider.example/v1");
    EXPECT_EQ(hops[4].url.rfind("http://127.0.0.1:", 0), 0u) << hops[4].url;
}

// Where the gateway sends the chat wins over a selection: Parlette's store
// is never loaded, and a deployed Demo is still a provider with an address.
TEST_F(NetworkCheckDialogTest, TheProviderIsTheOneTheGatewaysFileUses) {
    fs::create_directories(data / ".kestrune");
    test::WriteFile(data / ".kestrune/kestrune.json",
                    R"({"models":{"providers":{"demo":{"baseUrl":"http://127.0.0.1:9/v1"}}},)"
                    R"("agents":{"defaults":{"model":{"primary":"demo/demo-echo"}}}})");
    const config::CModelConfig never_loaded;
    EXPECT_EQ(ProductHops(app::App(), never_loaded)[3].url, "http://127.0.0.1:9/v1");
    fs::remove(data / ".kestrune/kestrune.json");
    EXPECT_EQ(ProductHops(app::App(), never_loaded)[3].url, "");
}

// The check waits for its slowest hop with the main loop running, so the
// page behind it keeps painting, and with the program's input held, so the
// menu cannot start a second check inside the first.
TEST_F(NetworkCheckDialogTest, TheWindowsPaintWhileTheHopsAnswerAndInputWaits) {
    const test::StallingServer silent(test::StallingServer::Mode::Silent);
    app::App().deployment.config_server_base = silent.Url("/");
    app::App().deployment.update_server.clear();
    struct Seen {
        int ticks = 0;
        bool always_held = true;
    } seen;
    const guint timer = g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* state = static_cast<Seen*>(data);
            ++state->ticks;
            state->always_held = state->always_held && gtk_grab_get_current() != nullptr;
            return G_SOURCE_CONTINUE;
        },
        &seen);
    const auto results = CheckProductHops(0, config::CModelConfig(), provision::NetworkSettings());
    g_source_remove(timer);
    EXPECT_GT(seen.ticks, 10);
    EXPECT_TRUE(seen.always_held);
    EXPECT_EQ(gtk_grab_get_current(), nullptr);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_FALSE(results[0].reachable);
    EXPECT_EQ(results[0].failure.fault, provision::TransferFault::Timeout);
}

// Pictures with a failing hop, left to right and right to left, into the
// build's screenshots/ folder.
TEST_F(NetworkCheckDialogTest, PicturesWithAFailingHop) {
    fs::create_directories(SCREENSHOTS_DIR);
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        const std::string out = std::string(SCREENSHOTS_DIR "/network_check_") + suffix + ".png";
        fs::remove(out);
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            test::WaitUntilShown(*dialog.FindControl("btnCopy"));
            Pump(200);
            EXPECT_TRUE(lumbra::test::SaveWindowPicture(dialog, out));
            dialog.FindControlAs<ui::Button>("btnNo")->Click();
        });
        ShowNetworkCheckResults(0, Results(), provision::NetworkSettings{});
        EXPECT_TRUE(fs::exists(out));
    }
}

}  // namespace
}  // namespace lumbra::dialogs
