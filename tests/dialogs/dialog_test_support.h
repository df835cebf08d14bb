#pragma once
// Shared set-up of the dialog tests: a program folder made of the build's
// language files and skin packs, the process's context pointed at it and at
// a data folder of the test's own, and a recording handler that stands in
// for the desktop's browser and file manager.
//
// The desktop's handlers are looked up in the XDG folders, which the desktop
// library reads once per process; so the whole test process shares one
// private home (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME), made as the process
// starts.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app/app_context.h"
#include "app/language_table.h"
#include "platform/gobject_ptr.h"
#include "support/temp_dir.h"
#include "ui/skin_resources.h"
#include "ui_test_support.h"

namespace lumbra::test {

class TestHome {
  public:
    static TestHome& Get() {
        static TestHome home;
        return home;
    }

    std::string home() const { return dir_ / "home"; }
    std::string config() const { return dir_ / "home/.config"; }

    // Every address handed to the desktop's default handler so far, one per
    // line, waiting until at least `count` arrived (at most 5 seconds: the
    // handler is a program of its own).
    std::vector<std::string> Opened(std::size_t count = 0) const {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            lines.clear();
            std::string text = ReadFile(dir_ / "opened.txt");
            std::size_t start = 0;
            for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                lines.push_back(text.substr(start, end - start));
            }
            if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) {
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void ForgetOpened() const { std::filesystem::remove(dir_ / "opened.txt"); }

  private:
    TestHome() {
        namespace fs = std::filesystem;
        const fs::path applications = dir_ / "home/.local/share/applications";
        fs::create_directories(applications);
        fs::create_directories(dir_ / "home/.config");
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "home/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        const std::string record = dir_ / "record.sh";
        WriteFile(record, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "opened.txt") + "'\n");
        ::chmod(record.c_str(), 0755);
        WriteFile(applications / "lumbra-recorder.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + record +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                      "inode/directory;\nNoDisplay=true\n");
        WriteFile(dir_ / "home/.config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=lumbra-recorder.desktop\n"
                  "x-scheme-handler/https=lumbra-recorder.desktop\n"
                  "inode/directory=lumbra-recorder.desktop\n");
    }

    TempDir dir_;
};

// Made while the process starts, before any test has the toolkit read (and
// keep) the XDG folders.
inline TestHome& kProcessTestHome = TestHome::Get();

// A dialog test: the process's context for Corvane in English, with the
// build's language files and skin packs.
class DialogTest : public UiTest {
  protected:
    void SetUp() override {
        TestHome::Get();
        UiTest::SetUp();
        namespace fs = std::filesystem;
        fs::create_directory_symlink(DIST_DIR "/language", program / "language");
        fs::create_directory_symlink(DIST_DIR "/skin", program / "skin");
        fs::copy_file(DIST_DIR "/deployment.ini", program / "deployment.ini");
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Corvane;
        context.program_folder = program.path();
        context.data_folder = data.path();
        context.language_code = 0;
        context.locale_name = "en_GB";
        context.product_name = "Corvane";
        context.version_text = "1.2.10.7";
        context.branding = app::Branding{};
        context.deployment = app::LoadDeploymentSettings(program / "deployment.ini");
        context.endpoints = app::BuildEndpointTable(context.deployment);
        UsePack("skin_en.skin");
    }
    void TearDown() override {
        ui::Window::SetModalHook(nullptr);
        UiTest::TearDown();
    }

    void UsePack(const std::string& pack) {
        ui::SetSkinFolder(program / "skin");
        ui::SetResourceZip(pack, app::App().deployment.skin_password.reveal());
    }

    // The language of skin pack `suffix` ("en", "ar"), texts and pack alike.
    void UseLanguage(const std::string& suffix) {
        for (const app::LanguageRow& row : app::LanguageRows()) {
            if (row.skin_suffix == suffix) {
                app::App().language_code = row.code;
                break;
            }
        }
        UsePack("skin_" + suffix + ".skin");
    }

    TempDir program;
    TempDir data;
};

}  // namespace lumbra::test
