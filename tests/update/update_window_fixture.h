#pragma once
// The update checker and the update dialog against a loopback update server,
// in a program folder made of the build's language files and skin packs,
// with a data folder, a registry store and a private home of the test's own.
// Releases are signed with the test key, which the deployment settings of
// these tests trust; a release manifest lists what the update server hands
// out. Message boxes are answered and their texts recorded;
// the update dialog is handed to the test as soon as it is shown.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/deployment_settings.h"
#include "app/endpoints.h"
#include "app/language_table.h"
#include "app/message_dialog.h"
#include "release_server.h"
#include "signing_key.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"
#include "update/release_check.h"
#include "update/update_check.h"
#include "update/update_dialog.h"
#include "update/verified_download.h"

namespace lumbra::update::test {

namespace fs = std::filesystem;
using lumbra::test::ReadFile;

inline constexpr char kRunningVersion[] = "1.0.5.0";

class UpdateWindowTest : public lumbra::test::UiTest {
  protected:
    void SetUp() override {
        lumbra::test::UiTest::SetUp();
        home_ = std::make_unique<lumbra::test::IsolatedHome>(dir / "user");
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "release/kr/update");
        fs::create_directories(dir / "release/vx/update");
        for (const char* name : {"language", "skin"}) {
            fs::create_symlink(std::string(DIST_DIR "/") + name,
                               dir / ("program/" + std::string(name)));
        }
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Corvane;
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.language_code = 0;
        context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        context.deployment.update_server = server.Url();
        context.deployment.update_public_key = key.PublicKeyBase64();
        context.endpoints = app::BuildEndpointTable(context.deployment);
        ui::SetSkinFolder(dir / "program/skin");
        ui::SetResourceZip("skin_en.skin", context.deployment.skin_password.reveal());
        ui::Window::SetModalHook([this](ui::Window& window) {
            if (auto* message = dynamic_cast<app::CMessageDlg*>(&window)) {
                messages.push_back(message->FindControl("context")->GetText());
                const char* button = answer == app::IDYES ? "btnYes" : "btnClose";
                message->FindControlAs<ui::Button>(button)->Click();
            } else if (auto* dialog = dynamic_cast<CUpdateDlg*>(&window)) {
                if (on_dialog) {
                    on_dialog(*dialog);
                }
            }
        });
    }
    void TearDown() override {
        ui::Window::SetModalHook(nullptr);
        lumbra::test::UiTest::TearDown();
    }

    // What the checker takes from the process, pointing at this test's folders.
    UpdateSources Sources() {
        const app::AppContext& context = app::App();
        UpdateSources sources;
        sources.program_folder = context.program_folder;
        sources.data_folder = context.data_folder;
        sources.running_version = kRunningVersion;
        sources.endpoints = context.endpoints;
        sources.deployment = context.deployment;
        sources.registry = platform::RegistryStore(dir / "registry.ini");
        sources.day_of_month = [this] { return day; };
        sources.automatic_updates = [this] { return automatic; };
        return sources;
    }

    // A file of the release folder, with its signature made by `signer`
    // (none: no signature file).
    void Publish(const std::string& path, const std::string& bytes,
                 const std::optional<lumbra::test::SigningKey>& signer = std::nullopt) {
        const std::string file = dir / ("release" + path);
        fs::create_directories(fs::path(file).parent_path());
        lumbra::test::WriteFile(file, bytes);
        fs::remove(file + ".sig");
        if (signer) {
            lumbra::test::WriteFile(file + ".sig", signer->Sign(bytes));
        }
    }
    // The catalog, and the signed release manifest that names it (the
    // update check keeps its catalog unless the two match).
    void PublishCatalog(const std::string& bytes) {
        Publish("/kr/cd.cab", bytes);
        catalog_manifest.AddFile(provision::artefact::kCatalog, dir / "release/kr/cd.cab");
        catalog_manifest.WriteTo(dir / "release/kr/update", key);
    }
    void PublishVersion(const std::string& path, const std::string& version) {
        Publish(path, "<html><body>version=<#" + version + "#></body></html>");
    }

    // An artefact of a release: the file published at `path` (its size and
    // digest), listed as `name` at `version`.
    struct Released {
        const char* name;
        std::string path;
        std::string version;
    };
    // Publishes the release manifest of `serial` with `artefacts`, signed by
    // `signer`.
    void PublishRelease(std::uint64_t serial, const std::vector<Released>& artefacts,
                        const lumbra::test::SigningKey& signer) {
        lumbra::test::ManifestWriter manifest(serial);
        for (const Released& artefact : artefacts) {
            manifest.AddFile(artefact.name, dir / ("release" + artefact.path), artefact.version);
        }
        manifest.WriteTo(dir / "release/kr/update", signer);
    }
    void PublishRelease(std::uint64_t serial, const std::vector<Released>& artefacts) {
        PublishRelease(serial, artefacts, key);
    }

    // The published release kept beside `file`, as the setup download keeps
    // the release it was checked against.
    void KeepReleaseBeside(const std::string& file) {
        const std::string kept = KeptReleasePath(file);
        fs::copy_file(dir / "release/kr/update/release.json", kept,
                      fs::copy_options::overwrite_existing);
        fs::copy_file(dir / "release/kr/update/release.json.sig", kept + ".sig",
                      fs::copy_options::overwrite_existing);
    }

    // What this test's releases are checked against.
    ReleaseTrust Trust() {
        return ReleaseTrust{server.Url(), key.PublicKeyBase64(),
                            platform::RegistryStore(dir / "registry.ini")};
    }
    // Has the registry store record `serial` as the highest release seen.
    void RecordSerial(std::uint64_t serial) {
        platform::RegistryStore(dir / "registry.ini")
            .WriteText("Software\\LumbraKestrune", provision::kReleaseSerialValue,
                       std::to_string(serial));
    }

    // A setup program that notes its arguments beside itself, in
    // "<itself>.ran", which appears whole: a reader waiting for the file
    // never finds it empty.
    static std::string SetupScript() {
        return "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.ran.part\" && mv \"$0.ran.part\" "
               "\"$0.ran\"\n" +
               std::string(4 << 20, '#') + "\n";
    }

    std::string DataFile(const std::string& name) const { return dir / ("data/" + name); }

    lumbra::test::TempDir dir;
    lumbra::test::ReleaseServer server{dir / "release"};
    lumbra::test::SigningKey key = lumbra::test::SigningKey::Fixture();
    lumbra::test::ManifestWriter catalog_manifest{100};
    int day = 5;
    bool automatic = true;
    int answer = app::IDYES;
    std::vector<std::string> messages;
    std::function<void(CUpdateDlg&)> on_dialog;

  private:
    std::unique_ptr<lumbra::test::IsolatedHome> home_;
};

}  // namespace lumbra::update::test
