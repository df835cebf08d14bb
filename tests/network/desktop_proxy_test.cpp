// The gateway's proxy follows the desktop per provider host: GNOME's proxy
// settings (GSettings, read by GIO's GNOME resolver in a session bus of the
// test's own) with exceptions, and a PAC file that proxies one host only,
// evaluated by GLib's PAC runner on that bus. The variables are read from a
// probe process, since GIO settles on its resolver once per process.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/keyring_session.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

constexpr char kProxy[] = "http://127.0.0.1:3129";

class DesktopProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists("/usr/libexec/glib-pacrunner") ||
            !fs::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml")) {
            GTEST_SKIP() << "GLib's GNOME proxy resolver is not installed";
        }
        fs::create_directories(dir / "session");
        fs::create_directories(dir / "data/.kestrune");
        fs::create_directories(dir / "config/glib-2.0/settings");
        session = std::make_unique<KeyringSession>(dir / "session", false);
        ASSERT_TRUE(session->ready());
        // Two providers the gateway's file names.
        WriteFile(dir / "data/.kestrune/kestrune.json",
                  R"({"models":{"providers":{)"
                  R"("far":{"baseUrl":"https://api.far-provider.test/v1"},)"
                  R"("lan":{"baseUrl":"http://models.lan.test:8080/v1"},)"
                  R"("local":{"baseUrl":"http://127.0.0.1:11434/v1"}}}})");
    }
    void TearDown() override {
        if (pacrunner) {
            ::kill(*pacrunner, SIGTERM);
            platform::WaitProcess(*pacrunner, 5000);
        }
    }

    // The desktop's settings, as GSettings' key-file back end keeps them.
    void DesktopSettings(const std::string& text) {
        WriteFile(dir / "config/glib-2.0/settings/keyfile", text);
    }

    std::map<std::string, std::string> GatewayVariables() {
        const std::string output = session->Run(
            "XDG_CURRENT_DESKTOP=GNOME GIO_USE_PROXY_RESOLVER=gnome GSETTINGS_BACKEND=keyfile "
            "XDG_CONFIG_HOME=" +
            (dir / "config") + " " + GATEWAY_NETWORK_PROBE + " " + (dir / "data"));
        std::map<std::string, std::string> variables;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) {
                variables[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return variables;
    }

    static bool Lists(const std::string& no_proxy, const std::string& host) {
        return ("," + no_proxy + ",").find("," + host + ",") != std::string::npos;
    }

    TempDir dir;
    std::unique_ptr<KeyringSession> session;
    std::optional<pid_t> pacrunner;
};

TEST_F(DesktopProxyTest, AHostTheDesktopExemptsGoesDirect) {
    DesktopSettings(
        "[system/proxy]\nmode='manual'\n"
        "ignore-hosts=['models.lan.test', 'localhost', '127.0.0.0/8', '*.intra.test']\n"
        "[system/proxy/http]\nhost='127.0.0.1'\nport=3129\n"
        "[system/proxy/https]\nhost='127.0.0.1'\nport=3129\n");
    auto variables = GatewayVariables();
    EXPECT_EQ(variables["HTTPS_PROXY"], kProxy);
    EXPECT_EQ(variables["NODE_USE_ENV_PROXY"], "1");
    EXPECT_TRUE(Lists(variables["NO_PROXY"], "models.lan.test")) << variables["NO_PROXY"];
    EXPECT_TRUE(Lists(variables["NO_PROXY"], "*.intra.test")) << variables["NO_PROXY"];
    EXPECT_FALSE(Lists(variables["NO_PROXY"], "api.far-provider.test")) << variables["NO_PROXY"];
}

TEST_F(DesktopProxyTest, APacFileThatProxiesOneHostIsFollowed) {
    WriteFile(dir / "proxy.pac",
              "function FindProxyForURL(url, host) {\n"
              "  if (host == 'api.far-provider.test') return 'PROXY 127.0.0.1:3129';\n"
              "  return 'DIRECT';\n}\n");
    DesktopSettings("[system/proxy]\nmode='auto'\nautoconfig-url='file://" + (dir / "proxy.pac") +
                    "'\n");
    pacrunner = platform::StartProcess(
        "/usr/libexec/glib-pacrunner", {},
        platform::ProcessOptions{.working_folder = {}, .environment = session->ToolEnvironment()});
    ASSERT_TRUE(pacrunner);
    // GIO asks the runner over the bus; until it owns its name every host
    // would count as direct.
    bool owned = false;
    for (int tries = 0; tries < 100 && !owned; ++tries) {
        owned = session
                    ->Run(
                        "gdbus call --session --dest org.freedesktop.DBus --object-path / "
                        "--method org.freedesktop.DBus.NameHasOwner org.gtk.GLib.PACRunner")
                    .find("true") != std::string::npos;
        if (!owned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(owned) << "the PAC runner did not start";
    auto variables = GatewayVariables();
    EXPECT_EQ(variables["HTTPS_PROXY"], kProxy) << variables["NO_PROXY"];
    EXPECT_TRUE(Lists(variables["NO_PROXY"], "models.lan.test")) << variables["NO_PROXY"];
    EXPECT_FALSE(Lists(variables["NO_PROXY"], "api.far-provider.test")) << variables["NO_PROXY"];
}

}  // namespace
}  // namespace lumbra::test
