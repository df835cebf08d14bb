// The select-model flow as Corvane runs it: a program folder made of the
// built program files, one data folder, the servers service's object store
// serving the runtime bundles the build packed and its update server
// handing out a release manifest of them signed with the test key, the worker slot with the
// real body, and a window standing in for the main window that records the
// deployment outcomes. The gateway is the real one from the bundle.
//
// The whole binary runs in private namespaces (private_namespaces.cpp), so
// the gateway's port and every process by name are the test's own.

#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/message_dialog.h"
#include "config/local_server.h"
#include "config/model_config.h"
#include "config/provider_key_check.h"
#include "config/select_model_state.h"
#include "config/select_model_worker.h"
#include "gateway/apply_model_selection.h"
#include "gateway/gateway_failure_reason.h"
#include "gateway/gateway_health_wait.h"
#include "gateway/gateway_launch.h"
#include "platform/process_list.h"
#include "provision/archive_callbacks.h"
#include "provision/environment_check.h"
#include "provision/extraction_stop.h"
#include "provision/installer_dialog.h"
#include "support/loopback_peer.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::config::test {

namespace fs = std::filesystem;
using lumbra::test::ReadFile;
using Clock = std::chrono::steady_clock;

inline void WriteFile(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    lumbra::test::WriteFile(path, content);
}

constexpr char kAccessKey[] = "AKSELECTTEST";
constexpr char kSecretKey[] = "select-model-secret-0123456789";
constexpr char kBucket[] = "bundles";

// One root for the whole run: the process search path is extended once per
// process, with the data folder of the first selection, so every test of a
// run uses the same folders (emptied between tests).
inline const std::string& RunRoot() {
    static const lumbra::test::TempDir root;
    return root.path();
}

class SelectModelTest : public lumbra::test::UiTest {
  protected:
    static void SetUpTestSuite() {
        const std::string root = RunRoot();
        fs::create_directories(root + "/program");
        for (const char* name : {"language", "skin", "7z.so", "locales", "Config.ini"}) {
            const std::string link = root + "/program/" + name;
            if (!fs::exists(fs::symlink_status(link))) {
                fs::create_symlink(std::string(DIST_DIR "/") + name, link);
            }
        }
        Json::Value service;
        service["dataFolder"] = root + "/served";
        service["bundlesFolder"] = BUNDLES_DIR;
        service["objectStore"]["port"] = 0;
        service["objectStore"]["accountId"] = "acct";
        service["objectStore"]["accessKey"] = kAccessKey;
        service["objectStore"]["secretKey"] = kSecretKey;
        service["objectStore"]["bucket"] = kBucket;
        service["updateServer"]["port"] = 0;
        fs::create_directories(root + "/served");
        WriteFile(root + "/service.json", Json::writeString(Json::StreamWriterBuilder(), service));
        lumbra::test::ManifestWriter release(100);
        for (const char* bundle : {"plugin.7z", "plugin2.7z", "Edge.7z"}) {
            release.AddFile(bundle, std::string(BUNDLES_DIR "/") + bundle);
        }
        release.WriteTo(root + "/served/release/" + lumbra::test::kServedManifestFolder);
        RegisterAddressHandler(root + "/home");
    }

    // The desktop's handler for web addresses: a program of the test's own,
    // registered in the private home of every test (the one IsolatedHome
    // makes), that notes its environment. The desktop library reads these
    // folders once per process, so they are set before any test starts the
    // toolkit, to the values the tests' IsolatedHome gives them again.
    static void RegisterAddressHandler(const std::string& home_root) {
        const std::string data = home_root + "/home/.local/share";
        const std::string config = home_root + "/home/.config";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const std::string script = RunRoot() + "/address-handler.sh";
        WriteFile(script, "#!/bin/sh\ncat /proc/$$/environ > '" + HandlerEnvironmentFile() +
                              ".part'\nmv '" + HandlerEnvironmentFile() + ".part' '" +
                              HandlerEnvironmentFile() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        WriteFile(data + "/applications/lumbra-address-handler.desktop",
                  "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + script +
                      " %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n");
        WriteFile(config + "/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=lumbra-address-handler.desktop\n");
    }
    static std::string HandlerEnvironmentFile() { return RunRoot() + "/handler.environ"; }

    void SetUp() override {
        lumbra::test::UiTest::SetUp();
        root = RunRoot();
        // Nothing of an earlier test stays: no gateway, no data.
        KillProcessesByName(kGatewayProcessName);
        fs::remove_all(root + "/data");
        fs::remove_all(root + "/tmp");
        fs::create_directories(root + "/data");
        fs::create_directories(root + "/tmp");
        home_ = std::make_unique<lumbra::test::IsolatedHome>(root + "/home");
        tmp_ = std::make_unique<lumbra::test::ScopedEnv>("TMPDIR", root + "/tmp");
        store_ = std::make_unique<lumbra::test::LoopbackPeer>(
            "server/main.js", std::vector<std::string>{"--config", root + "/service.json", "--role",
                                                       "store", "--port", "0"});
        update_ = std::make_unique<lumbra::test::LoopbackPeer>(
            "server/main.js", std::vector<std::string>{"--config", root + "/service.json", "--role",
                                                       "update", "--port", "0"});

        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Corvane;
        context.program_folder = root + "/program";
        context.data_folder = root + "/data";
        context.language_code = 0;
        context.vista = true;
        context.wow64 = false;
        context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        context.deployment.object_store_endpoint_form = store_->Url();
        context.deployment.update_server = update_->Url();
        context.deployment.update_public_key =
            lumbra::test::SigningKey::Fixture().PublicKeyBase64();
        ui::SetSkinFolder(root + "/program/skin");
        ui::SetResourceZip("skin_en.skin", context.deployment.skin_password.reveal());

        SelectState().set_requested_agent("");
        provision::ResetBrowserRuntimeReadyForTesting();
        provision::SetExtractionStop(false);
        SetGatewayStartLimitForTesting(std::chrono::milliseconds(0));
        LoadStore();

        provision::CInstEdge::SetViewObserver([this](const provision::InstallerView& view) {
            views.push_back(view);
            if (on_view) {
                on_view(view);
            }
        });
        ui::Window::SetModalHook([this](ui::Window& window) {
            if (auto* message = dynamic_cast<app::CMessageDlg*>(&window)) {
                messages.push_back(message->FindControl("context")->GetText());
                message->FindControlAs<ui::Button>(decline ? "btnClose" : "btnYes")->Click();
            }
        });
        main_ = std::make_unique<lumbra::test::RecordingWindow>("SelectModelTestMain",
                                                                "dlg_message.xml");
        ASSERT_TRUE(main_->Create(0, "main", ui::WS_VISIBLE));
        slot_ = std::make_unique<SelectModelWorkerSlot>(
            GatewaySelectionBody([this] { return main_->handle(); }));
        slot_->SetFailureReason([this](std::filesystem::file_time_type since) {
            return GatewayFailureReason(Plugin(), kGatewayUrl, since);
        });
    }

    void TearDown() override {
        slot_->Stop();
        slot_.reset();
        main_->DestroyWindow();
        main_.reset();
        provision::CInstEdge::SetViewObserver(nullptr);
        ui::Window::SetModalHook(nullptr);
        SetGatewayUrlForTesting("");  // a test that moved the health check and failed
        SetGatewayStartLimitForTesting(std::chrono::milliseconds(0));
        KillProcessesByName(kGatewayProcessName);
        store_.reset();
        update_.reset();
        lumbra::test::UiTest::TearDown();
    }

    // The store as start-up loads it (a fresh run of Corvane), with the
    // object-store credentials of a successful configuration fetch.
    void LoadStore() {
        CModelConfig& config = ModelConfig();
        config.Locked([](ModelStore& store) { store = ModelStore(); });
        config.LoadSettings(app::App());
        config.LoadCatalog(app::App());
        config.Locked([](ModelStore& store) {
            store.account_id = "acct";
            store.access_key = kAccessKey;
            store.secret_key = kSecretKey;
            store.bucket = kBucket;
            store.loaded = true;
        });
    }

    static SelectModelRequest Request(int provider, int model, std::string key = "sk-test-key") {
        return {std::to_string(provider), std::to_string(model), "", "", std::move(key)};
    }

    ui::WindowHandle Main() const { return main_->handle(); }

    // Starts a selection as the page does.
    void Start(const SelectModelRequest& request) { slot_->Start(request, main_->handle()); }

    // The deployment outcomes reported so far.
    std::vector<int> Outcomes() const {
        std::vector<int> outcomes;
        for (const ui::Message& message : main_->messages) {
            if (message.id == kDeployStateMessage) {
                outcomes.push_back(static_cast<int>(message.wparam));
            }
        }
        return outcomes;
    }

    // The reasons the failed outcomes carried (empty when none).
    std::vector<std::string> Reasons() const {
        std::vector<std::string> reasons;
        for (const ui::Message& message : main_->messages) {
            if (message.id == kDeployStateMessage && message.wparam != 1) {
                const auto* reason = std::any_cast<std::string>(&message.payload);
                reasons.push_back(reason != nullptr ? *reason : std::string());
            }
        }
        return reasons;
    }

    // Starts a selection and waits (bounded) for its outcome.
    int Select(const SelectModelRequest& request, int max_ms = 120000) {
        const std::size_t before = Outcomes().size();
        Start(request);
        PumpUntil([&] { return Outcomes().size() > before; }, max_ms);
        const auto outcomes = Outcomes();
        return outcomes.size() > before ? outcomes.back() : 0;
    }

    // The bundle unpacked directly, for tests about what follows the
    // installation.
    void Unpack() {
        const std::string command = "7z x -y -bso0 -bsp0 -bse0 -o'" + root + "/data' '" +
                                    BUNDLES_DIR "/plugin.7z' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string Plugin() const { return root + "/data/plugin"; }
    const std::vector<ui::Message>& main_window_messages() const { return main_->messages; }
    pid_t Gateway() const { return FindProcessByName(kGatewayProcessName); }
    std::string Token() const {
        return ModelConfig().Locked([](const ModelStore& store) { return store.gateway_token; });
    }
    std::string StoredSetting(const std::string& key) const {
        const std::string ini = ReadFile(root + "/data/Config.ini");
        const auto at = ini.find("\n" + key + "=");
        if (at == std::string::npos) {
            return {};
        }
        const auto begin = at + key.size() + 2;
        return ini.substr(begin, ini.find_first_of("\r\n", begin) - begin);
    }

    // The environment a process was started with.
    static std::vector<std::string> EnvironmentOf(pid_t pid) {
        return EnvironmentFromFile("/proc/" + std::to_string(pid) + "/environ");
    }
    // "NAME=value" entries separated by zero bytes, as /proc shows them.
    static std::vector<std::string> EnvironmentFromFile(const std::string& path) {
        const std::string all = ReadFile(path);
        std::vector<std::string> entries;
        for (std::size_t begin = 0; begin < all.size();) {
            const std::size_t end = all.find('\0', begin);
            entries.push_back(all.substr(begin, end - begin));
            begin = end == std::string::npos ? all.size() : end + 1;
        }
        return entries;
    }

    std::string root;
    // Messages that ask are answered No instead of Yes.
    bool decline = false;
    std::vector<provision::InstallerView> views;
    std::vector<std::string> messages;
    std::function<void(const provision::InstallerView&)> on_view;

  private:
    std::unique_ptr<lumbra::test::IsolatedHome> home_;
    std::unique_ptr<lumbra::test::ScopedEnv> tmp_;
    std::unique_ptr<lumbra::test::LoopbackPeer> store_;
    std::unique_ptr<lumbra::test::LoopbackPeer> update_;
    std::unique_ptr<lumbra::test::RecordingWindow> main_;
    std::unique_ptr<SelectModelWorkerSlot> slot_;
};

}  // namespace lumbra::config::test
