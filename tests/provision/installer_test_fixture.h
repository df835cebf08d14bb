#pragma once
// The installer dialog in a program folder made of the built language files,
// skin packs and 7-Zip library, with a data folder and a temporary folder of
// the test's own and a loopback bundle server standing in for the object
// store, the download server and the update server, which hands out a
// release manifest signed with the test key for every bundle published. What the dialog shows is
// recorded view by view; message boxes are answered and their texts recorded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/language_table.h"
#include "app/message_dialog.h"
#include "bundle_server.h"
#include "provision/archive_callbacks.h"
#include "provision/environment_check.h"
#include "provision/extraction_stop.h"
#include "provision/installer_dialog.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::provision::test {

namespace fs = std::filesystem;
using lumbra::test::ReadFile;

// Writes the file, making its folders first.
inline void WriteFile(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    lumbra::test::WriteFile(path, content);
}

class InstallerTest : public lumbra::test::UiTest {
  protected:
    void SetUp() override {
        lumbra::test::UiTest::SetUp();
        home_ = std::make_unique<lumbra::test::IsolatedHome>(dir / "home");
        fs::create_directories(dir / "tmp");
        tmp_ = std::make_unique<lumbra::test::ScopedEnv>("TMPDIR", dir / "tmp");
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "data");
        for (const char* name : {"language", "skin", "7z.so"}) {
            fs::create_symlink(std::string(DIST_DIR "/") + name,
                               dir / ("program/" + std::string(name)));
        }
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Corvane;
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.vista = true;
        context.wow64 = false;
        context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        context.deployment.object_store_endpoint_form = server.Url();
        context.deployment.download_server = server.Url();
        context.deployment.update_server = server.Url();
        context.deployment.update_public_key =
            lumbra::test::SigningKey::Fixture().PublicKeyBase64();
        PublishManifest();
        UseLanguage("en");
        access = {"acct", "AKTEST", "secret", "bundles"};
        CInstEdge::SetViewObserver([this](const InstallerView& view) {
            views.push_back(view);
            if (on_view) {
                on_view(view);
            }
        });
        ui::Window::SetModalHook([this](ui::Window& window) {
            if (auto* message = dynamic_cast<app::CMessageDlg*>(&window)) {
                messages.push_back(message->FindControl("context")->GetText());
                message->FindControlAs<ui::Button>("btnYes")->Click();
            }
        });
        ResetBrowserRuntimeReadyForTesting();
        SetExtractionStop(false);
    }
    void TearDown() override {
        CInstEdge::SetViewObserver(nullptr);
        ui::Window::SetModalHook(nullptr);
        SetExtractionStop(false);
        ResetBrowserRuntimeReadyForTesting();
        lumbra::test::UiTest::TearDown();
    }

    // ShowInstaller with a bound: a dialog still open after `limit_s` seconds
    // is closed as the window manager would, and the test fails.
    void RunInstaller(const std::string& url, const ObjectStoreAccess& with,
                      unsigned limit_s = 60) {
        const guint watchdog = g_timeout_add_seconds(
            limit_s,
            [](gpointer) -> gboolean {
                if (ui::Window* dialog = Dialog()) {
                    ADD_FAILURE() << "the installer dialog was still open";
                    ui::PostMessage(dialog->handle(), ui::WM_CLOSE, 1);
                }
                return G_SOURCE_CONTINUE;
            },
            nullptr);
        ShowInstaller(0, url, with);
        g_source_remove(watchdog);
    }

    // The language files and skin pack of one language.
    void UseLanguage(const std::string& suffix) {
        for (const app::LanguageRow& row : app::LanguageRows()) {
            if (row.skin_suffix == suffix && row.file.substr(0, 2) == suffix.substr(0, 2)) {
                app::App().language_code = row.code;
                break;
            }
        }
        ui::SetSkinFolder(dir / "program/skin");
        ui::SetResourceZip("skin_" + suffix + ".skin",
                           app::App().deployment.skin_password.reveal());
    }

    // Packs the folder's content with the 7z command.
    std::string Pack(const std::string& folder, const std::string& name,
                     const std::string& options = "") {
        const std::string archive = dir / name;
        const std::string command = "cd '" + folder + "' && 7z a -bso0 -bsp0 -bse0 " + options +
                                    " '" + archive + "' . >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return archive;
    }

    // A bundle with plugin/ (its entry file and `bulk_bytes` of incompressible
    // data, stored as they are so the extraction reports progress often) and,
    // with `edge`, Edge/ holding `engine` as its engine library.
    std::string MakeBundle(const std::string& name, bool plugin, const std::string& engine = "",
                           std::size_t bulk_bytes = 8 << 20) {
        const std::string folder = dir / ("make-" + name);
        if (plugin) {
            WriteFile(folder + "/plugin/node_modules/kestrune/kestrune.mjs", "// new gateway\n");
            std::string bulk(bulk_bytes, '\0');
            std::uint32_t state = 0x9E3779B9u;
            for (char& c : bulk) {
                state = state * 1664525u + 1013904223u;
                c = static_cast<char>(state >> 24);
            }
            WriteFile(folder + "/plugin/bulk.bin", bulk);
        }
        if (!engine.empty()) {
            fs::create_directories(folder + "/Edge");
            fs::copy_file(engine, folder + "/Edge/msedge.dll");
        }
        const std::string archive = Pack(folder, name, "-mx=0");
        Publish(name, archive);
        return archive;
    }

    // Serves `file` under `name` and lists it as it is now in the release
    // manifest the update server hands out.
    void Publish(const std::string& name, const std::string& file) {
        server.Serve(name, file);
        manifest.AddFile(name, file);
        PublishManifest();
    }
    // The manifest as it stands, signed with the test key, and served.
    void PublishManifest() {
        const std::string release = dir / "release";
        manifest.WriteTo(release);
        server.Serve(provision::kReleaseManifestName,
                     release + "/" + provision::kReleaseManifestName);
        server.Serve(provision::kReleaseSignatureName,
                     release + "/" + provision::kReleaseSignatureName);
    }

    // An earlier installation: plugin/ with an old entry file and a file of
    // its own.
    void MakePreviousInstallation() {
        WriteFile(dir / "data/plugin/node_modules/kestrune/kestrune.mjs", "// old gateway\n");
        WriteFile(dir / "data/plugin/old-only.txt", "old");
    }
    bool PreviousInstallationIntact() {
        return fs::exists(dir / "data/plugin/old-only.txt") &&
               ReadFile(dir / "data/plugin/node_modules/kestrune/kestrune.mjs") ==
                   "// old gateway\n";
    }
    // Names in the data folder that an installation leaves only while it runs.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir / "data")) {
            if (entry.path().filename().string().starts_with(".bundle-")) {
                found.push_back(entry.path().filename());
            }
        }
        return found;
    }

    static ui::Window* Dialog() {
        return ui::WindowFromHandle(ui::FindWindow(kInstallerWindowClass));
    }
    // Clicks a button of the open installer dialog from the loop, as the
    // user would, after the current message is handled.
    static void ClickSoon(const std::string& button) {
        ui::Dispatch([button] {
            if (ui::Window* dialog = Dialog()) {
                dialog->FindControlAs<ui::Button>(button)->Click();
            }
        });
    }

    // The skin text of the current pack's language file.
    static std::string SkinText(const std::string& suffix, const std::string& key) {
        const std::string text = ReadFile(SOURCE_ROOT "/resources/skin/strings/" + suffix + ".txt");
        const std::string prefix = "\n" + key + "=";
        const auto at = text.find(prefix);
        if (at == std::string::npos) {
            return {};
        }
        const auto begin = at + prefix.size();
        return text.substr(begin, text.find('\n', begin) - begin);
    }
    std::string Downloading() const { return SkinText("en", "InstallDownloading"); }
    static std::string Installing() { return app::GetText("Installing", "UI"); }

    lumbra::test::TempDir dir;
    lumbra::test::BundleServer server;
    lumbra::test::ManifestWriter manifest{100};
    ObjectStoreAccess access;
    std::vector<InstallerView> views;
    std::vector<std::string> messages;
    std::function<void(const InstallerView&)> on_view;

  private:
    std::unique_ptr<lumbra::test::IsolatedHome> home_;
    std::unique_ptr<lumbra::test::ScopedEnv> tmp_;
};

}  // namespace lumbra::provision::test
