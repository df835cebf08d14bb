// Pictures of the update dialog for review (not a test): the offer with a
// change log of two newer versions, and the download under way, in one
// language; then the message of a copy the package manager installed when a
// newer version exists, and the question before going back to a kept
// version. Run under xvfb-run:
//   update_dialog_pictures <output folder> [skin suffix, default en]

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app_context.h"
#include "app/endpoints.h"
#include "app/language_table.h"
#include "app/message_dialog.h"
#include "release_server.h"
#include "signing_key.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "ui/controls.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"
#include "ui/window_registry.h"
#include "update/go_back.h"
#include "update/update_check.h"
#include "update/update_dialog.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

// Captures the whole window as a PNG at `path` and prints whether it was written; returns false if
// the window has no GDK window yet or if capturing or saving fails.
bool Save(ui::Window& window, const std::string& path) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    // A widget that has not been realized has no GDK window, so there is nothing to capture.
    if (gdk == nullptr) {
        return false;
    }
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                    gdk_window_get_height(gdk));
    // The save is only attempted with a non-null picture, and the pixbuf is released whether or
    // not the save succeeded.
    const bool saved =
        picture != nullptr && gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    if (picture != nullptr) {
        g_object_unref(picture);
    }
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.c_str());
    return saved;
}

// The predicate never returns true, so this always pumps events for the full `ms`, giving layout
// and drawing time to finish before a capture.
void Settle(int ms) {
    ui::PumpEventsUntil([] { return false; }, ms);
}

int Run(const std::string& out, const std::string& suffix) {
    // Exit code 2 is kept for setup problems; code 1 is what the run returns when any picture
    // fails.
    if (!ui::InitializeUiThread()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    TempDir dir;
    fs::create_directories(out);
    fs::create_directories(dir / "program");
    fs::create_directories(dir / "data");
    // The program folder links the distributed language and skin folders, so the dialogs load real
    // texts and skins.
    for (const char* name : {"language", "skin"}) {
        fs::create_symlink(std::string(DIST_DIR "/") + name,
                           dir / ("program/" + std::string(name)));
    }
    const SigningKey key = SigningKey::Fixture();
    fs::create_directories(dir / "release/kr/update");
    WriteFile(dir / "release/kr/update/version.htm", R"([
      {"version":"1.0.7.0","date":"2025-07-14","content":[
        "Corvane starts the gateway faster after a restart.",
        "The settings dialog remembers the standby server."]},
      {"version":"1.0.6.0","date":"2025-06-20","content":[
        "Parlette reconnects on its own when the gateway comes back.",
        "Right-to-left layouts for Arabic and Hebrew fixed."]}])");
    // A setup program of 8 << 20 bytes (8 MiB) keeps the paced download under way long enough to
    // capture it part way.
    const std::string setup(8 << 20, '#');
    WriteFile(dir / "release/kr/update/LumbraKestruneSetup.exe", setup);
    WriteFile(dir / "release/kr/update/LumbraKestruneSetup.exe.sig", key.Sign(setup));
    ManifestWriter manifest(1);
    manifest.AddFile("LumbraKestruneSetup.exe", dir / "release/kr/update/LumbraKestruneSetup.exe",
                     "1.0.7.0");
    manifest.WriteTo(dir / "release/kr/update", key);
    ReleaseServer server(dir / "release");
    // Slowing the server lets the progress bar move gradually; the pace is set back to 0 once the
    // dialog has closed.
    server.SetPace(10);

    app::AppContext& context = app::App();
    context.program = app::ProgramKind::Corvane;
    context.program_folder = dir / "program";
    context.data_folder = dir / "data";
    // If no language row has this skin suffix, `context.language_code` keeps its earlier value.
    for (const app::LanguageRow& row : app::LanguageRows()) {
        if (row.skin_suffix == suffix) {
            context.language_code = row.code;
            break;
        }
    }
    context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
    ui::SetSkinFolder(dir / "program/skin");
    // The skin archive is named after the suffix, for example "en" gives skin_en.skin, and it is
    // opened with the deployment's skin password.
    ui::SetResourceZip("skin_" + suffix + ".skin", context.deployment.skin_password.reveal());

    update::UpdateOffer offer;
    offer.change_log_url = server.Url() + "/kr/update/version.htm";
    offer.setup_url = server.Url() + "/kr/update/LumbraKestruneSetup.exe";
    offer.setup_file = dir / "data/LumbraKestruneSetup.exe";
    offer.running_version = "1.0.5.0";
    offer.new_version = "1.0.7.0";
    offer.release = update::ReleaseTrust{server.Url(), key.PublicKeyBase64(),
                                         platform::RegistryStore(dir / "registry.ini")};
    offer.deployment = context.deployment;

    bool ok = true;
    // The hook ignores any modal window other than the update dialog. Writing `Save(...) && ok`
    // calls Save first, so a failed picture does not stop the later captures, and any failure
    // still makes the run return 1.
    ui::Window::SetModalHook([&](ui::Window& window) {
        auto* dialog = dynamic_cast<update::CUpdateDlg*>(&window);
        if (dialog == nullptr) {
            return;
        }
        Settle(500);
        ok = Save(*dialog, out + "/update_dialog_" + suffix + "_changelog.png") && ok;
        dialog->FindControlAs<ui::Button>("btnUpdate")->Click();
        auto* bar = dialog->FindControlAs<ui::Progress>("progress");
        // Waits at most 30 s for the bar to reach 40; if it never does, the picture is still taken
        // after the timeout.
        ui::PumpEventsUntil([&] { return bar->GetValue() >= 40; }, 30000);
        Settle(300);
        ok = Save(*dialog, out + "/update_dialog_" + suffix + "_download.png") && ok;
        dialog->FindControlAs<ui::Button>("btnCancle")->Click();
    });
    update::ShowUpdateDialog(0, offer);
    server.SetPace(0);

    // The message boxes of a packaged copy that finds a newer version, and
    // of going back to the version the setup program kept, answered No.
    std::string picture;
    // Each message box is saved to whatever `picture` holds when it opens, so `picture` must be
    // assigned before each call that shows a box.
    ui::Window::SetModalHook([&](ui::Window& window) {
        if (auto* message = dynamic_cast<app::CMessageDlg*>(&window)) {
            Settle(300);
            ok = Save(*message, picture) && ok;
            message->FindControlAs<ui::Button>("btnClose")->Click();
        }
    });
    update::UpdateSources sources;
    sources.program_folder = dir / "prefix/LumbraKestrune";
    sources.data_folder = dir / "data";
    sources.running_version = "1.0.5.0";
    sources.deployment = context.deployment;
    sources.deployment.update_server = server.Url();
    sources.deployment.update_public_key = key.PublicKeyBase64();
    sources.endpoints = app::BuildEndpointTable(sources.deployment);
    sources.registry = platform::RegistryStore(dir / "registry.ini");
    // Marking the copy as package-managed makes a newer version lead to the package message
    // instead of the update dialog.
    sources.package_managed = true;
    update::CUpdate packaged(sources);
    // If no newer version is found, the packaged picture cannot be made, and that counts as a
    // failure.
    if (packaged.HasNewVersion()) {
        picture = out + "/package_update_message_" + suffix + ".png";
        update::OfferNewVersion(0, packaged);
    } else {
        ok = false;
    }
    fs::create_directories(dir / "prefix/LumbraKestrune");
    fs::create_directories(dir / "prefix/.LumbraKestrune.previous");
    WriteFile(dir / "prefix/LumbraKestrune/.lumbra-install", "scope=user\nversion=1.0.7.0\n");
    WriteFile(dir / "prefix/.LumbraKestrune.previous/.lumbra-install",
              "scope=user\nversion=1.0.5.0\n");
    WriteFile(dir / "prefix/.LumbraKestrune.previous/Corvane", "");
    sources.package_managed = false;
    sources.running_version = "1.0.7.0";
    update::CUpdate installed(sources);
    picture = out + "/go_back_confirm_" + suffix + ".png";
    update::GoBackToKeptVersion(0, installed);
    // Clears the hook so no later modal window gets captured.
    ui::Window::SetModalHook(nullptr);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace lumbra::test

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: update_dialog_pictures <output folder> [skin suffix]\n");
        return 2;
    }
    // The skin suffix is "en" when no second argument is given.
    return lumbra::test::Run(argv[1], argc > 2 ? argv[2] : "en");
}
