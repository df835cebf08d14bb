// The runtime bundles of build/bundles/, unpacked into a temporary data
// folder through 7-Zip's library as the installer does, and the gateway
// started from the unpacked plugin folder the way Corvane starts it.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_context.h"
#include "platform/process.h"
#include "provision/archive_extract.h"
#include "provision/extraction_stop.h"
#include "support/net_test_support.h"
#include "support/temp_dir.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"
#include "web/webview2/runtime/environment.h"

namespace lumbra::provision {
namespace {

namespace fs = std::filesystem;

constexpr int kGatewayStartMs = 30000;

struct QuietHost : ExtractionHost {
    ui::WindowHandle owner() const override { return 0; }
    void CloseWithResult(int result) override { closes.push_back(result); }
    std::string bundle_url() const override { return "http://127.0.0.1/onlineinst/kr/plugin.7z"; }
    void set_total_size(std::uint64_t) override {}
    std::vector<int> closes;
};

// The status of one request, or 0 when none came back.
long Status(const std::string& url, bool head) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return 0;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(curl);
    return status;
}

class RuntimeBundleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ui::InitializeUiThread());
        ui::SetSkinFolder(dir / "no-skin");
        ui::SetResourceZip("", "");
        record_ = std::make_unique<test::ScopedEnv>("LUMBRA_DIALOG_RECORD", dir / "messages.txt");
        fs::create_directories(dir / "program");
        fs::create_symlink(DIST_DIR "/7z.so", dir / "program/7z.so");
        app::App().program_folder = dir / "program";
        SetExtractionStop(false);
        fs::create_directories(dir / "data");
    }

    // Unpacks a bundle into the data folder, as the installer dialog does.
    void Unpack(const std::string& bundle) {
        QuietHost host;
        ::testing::internal::CaptureStdout();
        const int result =
            ExtractBundle(host, std::string(BUNDLES_DIR) + "/" + bundle, dir / "data");
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 1) << bundle;
        EXPECT_TRUE(host.closes.empty());
    }

    test::TempDir dir;
    std::unique_ptr<test::ScopedEnv> record_;
};

TEST_F(RuntimeBundleTest, PluginBundleStartsTheGatewayThroughItsLauncher) {
    Unpack("plugin.7z");
    const std::string data = dir / "data";
    const std::string plugin = data + "/plugin";
    EXPECT_TRUE(fs::exists(plugin + "/node_modules/kestrune/kestrune.mjs"));
    EXPECT_TRUE(fs::exists(plugin + "/node_modules/git/README"));
    EXPECT_TRUE(fs::exists(plugin + "/node_modules/python/README"));
    EXPECT_EQ(test::PermissionBits(plugin + "/node") & 0111, 0111u);
    EXPECT_EQ(test::PermissionBits(plugin + "/kestrune") & 0111, 0111u);
    EXPECT_FALSE(fs::exists(data + "/Edge"));

    // The configuration where the gateway looks for it when no variable
    // names it: beside the plugin folder, in the data folder's state folder.
    const int port = test::UnusedLoopbackPort();
    fs::create_directories(data + "/.kestrune/workspace");
    test::WriteFile(data + "/.kestrune/kestrune.json",
                    "{\n   // as Corvane writes it\n"
                    "   \"gateway\" : { \"auth\" : { \"mode\" : \"token\", \"token\" : "
                    "\"${KESTRUNE_WEBUI_TOKEN}\" }, \"bind\" : \"loopback\", \"mode\" : "
                    "\"local\", \"port\" : " +
                        std::to_string(port) +
                        " },\n"
                        "   \"agents\" : { \"defaults\" : { \"model\" : { \"primary\" : "
                        "\"openai/gpt-5\" }, \"workspace\" : \"${KESTRUNE_WORKSPACE}\" } }\n}\n");

    // Corvane's way: a shell finds "kestrune" through PATH and sends its
    // output into kestrune.dat.
    const std::string log = plugin + "/kestrune.dat";
    const std::string path = plugin + ":" + plugin + "/node_modules/git:/usr/bin:/bin";
    platform::ProcessOptions options;
    options.environment = std::vector<std::string>{
        "PATH=" + path,
        "HOME=" + dir.path(),
        "KESTRUNE_WEBUI_TOKEN=" + std::string(64, 'c'),
        "KESTRUNE_WORKSPACE=" + data + "/.kestrune/workspace",
    };
    const auto pid = platform::StartProcess(
        "/bin/sh", {"-c", "exec kestrune gateway run >\"$1\" 2>&1", "sh", log}, options);
    ASSERT_TRUE(pid.has_value());

    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    long status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kGatewayStartMs);
    while (status != 200 && std::chrono::steady_clock::now() < deadline &&
           !platform::WaitProcess(*pid, 0).has_value()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = Status(url, true);
    }
    EXPECT_EQ(status, 200) << test::ReadFile(log);
    EXPECT_EQ(Status(url + "/", false), 401);
    // The running gateway is the bundle's own node, which is how it is told
    // apart from other node processes of the user.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"),
              fs::path(plugin + "/node"));

    ::kill(*pid, SIGTERM);
    EXPECT_TRUE(platform::WaitProcess(*pid, 5000).has_value());
    EXPECT_NE(test::ReadFile(log).find("gateway listening on " + url), std::string::npos)
        << test::ReadFile(log);
}

TEST_F(RuntimeBundleTest, EdgeAndCombinedBundlesHoldTheirFolders) {
    Unpack("Edge.7z");
    EXPECT_EQ(test::FolderEntries(dir / "data"), std::vector<std::string>{"Edge"});
    EXPECT_TRUE(fs::exists(dir / "data/Edge/README"));
    // The private runtime it brings is one: its engine creates environments.
    EXPECT_EQ(ui::webview2::CreateEnvironment(dir / "data/Edge/"),
              ui::webview2::kEnvironmentCreated);
    fs::remove_all(dir / "data/Edge");

    Unpack("plugin2.7z");
    EXPECT_EQ(test::FolderEntries(dir / "data"), (std::vector<std::string>{"Edge", "plugin"}));
    EXPECT_TRUE(fs::exists(dir / "data/Edge/README"));
    EXPECT_TRUE(fs::exists(dir / "data/Edge/msedge.dll"));
    EXPECT_TRUE(fs::exists(dir / "data/plugin/node_modules/kestrune/kestrune.mjs"));
    EXPECT_TRUE(fs::exists(dir / "data/plugin/node"));
}

}  // namespace
}  // namespace lumbra::provision
