#pragma once
// A program folder with the real 7-Zip library and a language file whose
// message texts are their own keys, so a test sees which message was shown;
// archives are made by the 7z command during the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/language_table.h"
#include "app/log_file.h"
#include "provision/archive_extract.h"
#include "provision/extraction_stop.h"
#include "support/temp_dir.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"

namespace lumbra::provision::test {

namespace fs = std::filesystem;
using lumbra::test::ReadFile;
using lumbra::test::WriteFile;

// The installer dialog as far as the extraction sees it.
struct RecordingHost : ExtractionHost {
    ui::WindowHandle owner() const override { return 0; }
    void CloseWithResult(int result) override { closes.push_back(result); }
    std::string bundle_url() const override { return url; }
    void set_total_size(std::uint64_t total) override { this->total = total; }

    std::string url = "http://127.0.0.1/onlineinst/kr/plugin.7z";
    std::uint64_t total = 0;
    std::vector<int> closes;
};

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Messages are recorded, and shown nowhere: the skin folder is empty.
        ASSERT_TRUE(ui::InitializeUiThread());
        ui::SetSkinFolder(dir / "no-skin");
        ui::SetResourceZip("", "");
        record_ =
            std::make_unique<lumbra::test::ScopedEnv>("LUMBRA_DIALOG_RECORD", dir / "messages.txt");
        fs::create_directories(dir / "program/language");
        fs::create_symlink(DIST_DIR "/7z.so", dir / "program/7z.so");
        app::App().program_folder = dir / "program";
        app::App().deployment.download_server = "http://127.0.0.1:18902";
        app::LanguageEntries messages;
        for (const char* key :
             {"7zDLLLost", "InstalledFailed", "InstalledFailedNoAuth", "InstalledFailedNoSpace"}) {
            messages.emplace_back(key, key);
        }
        ASSERT_TRUE(app::WriteLanguageFile(
            dir / ("program/language/" +
                   std::string(app::LanguageRowFor(app::App().language_code).file)),
            {{"Message", messages}}, app::App().deployment.language_mask));
        SetExtractionStop(false);
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "out");
    }
    void TearDown() override { SetExtractionStop(false); }

    // Packs the folder's content with the 7z command.
    std::string Pack(const std::string& folder, const std::string& name,
                     const std::string& options = "") {
        const std::string archive = dir / name;
        const std::string command = "cd '" + folder + "' && 7z a -bso0 -bsp0 -bse0 " + options +
                                    " '" + archive + "' . >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return archive;
    }
    void Run7z(const std::string& arguments) {
        const std::string command = "7z " + arguments + " -bso0 -bsp0 -bse0 >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The messages shown so far, one "title|text" line each.
    std::string Messages() { return ReadFile(dir / "messages.txt"); }
    // Extracts into "out"; `trace` gets what the extraction logged, and
    // `printed` what reached the terminal.
    int Extract(RecordingHost& host, const std::string& archive, std::string* trace = nullptr) {
        const std::string log = dir / "run.dat";
        app::SetLogPath(log);
        const std::size_t logged = ReadFile(log).size();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int result = ExtractBundle(host, archive, dir / "out");
        printed =
            ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        if (trace != nullptr) {
            *trace = ReadFile(log).substr(logged);
        }
        app::SetLogPath("");
        return result;
    }
    std::string printed;

    lumbra::test::TempDir dir;
    std::unique_ptr<lumbra::test::ScopedEnv> record_;
};

}  // namespace lumbra::provision::test
