/*
 * Tests the log export and the fallback for addresses no browser can open. `ExportLogs` asks the
 * folder chooser for a place, whose answer `Export` sets beforehand, and copies the program's log
 * and the gateway output from data/plugin into a "Corvane logs" folder there. Each copy is named
 * by the date and time that the injected clock returns. The export then asks in a message box
 * whether to open that folder. The fixture's modal hook answers every message box with `answer`
 * and records its text, and the shared `TestHome` records what the desktop's handler was asked to
 * open.
 */
#include "dialogs/log_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/web_page.h"
#include "dialog_test_support.h"
#include "platform/process.h"
#include "ui/clipboard.h"
#include "ui/folder_chooser.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

class LogExportTest : public test::DialogTest {
  protected:
    // The base set-up comes first because it makes `data` and fills the context. The opened record
    // is cleared because the test home is shared by the whole process and would still hold earlier
    // tests' addresses.
    void SetUp() override {
        test::DialogTest::SetUp();
        test::TestHome::Get().ForgetOpened();
        fs::create_directories(data / "plugin");
        // Pointing the log at data/run.dat lets each test write the log's contents directly.
        app::SetLogPath(data / "run.dat");
        // Message boxes are answered with `answer` and their texts noted.
        ui::Window::SetModalHook([this](ui::Window& window) {
            // Only message dialogs are answered. Any other modal window reaches the hook and is
            // left alone.
            if (auto* message = dynamic_cast<app::CMessageDlg*>(&window)) {
                messages.push_back(message->FindControl("context")->GetText());
                PictureOnce();
                // Any value other than IDYES clicks "btnClose", which these tests use as the No
                // answer.
                message->FindControlAs<ui::Button>(answer == app::IDYES ? "btnYes" : "btnClose")
                    ->Click();
            }
        });
    }

    // With LUMBRA_SHOTS naming a folder, a picture of the screen with the
    // first message shown, for review.
    void PictureOnce() {
        const char* folder = std::getenv("LUMBRA_SHOTS");
        // `pictured_` limits each test to one picture, of the first message shown.
        if (folder == nullptr || pictured_) {
            return;
        }
        pictured_ = true;
        // The predicate never becomes true, so this just runs the main loop for 500 ms to let the
        // message paint before the grab.
        ui::PumpEventsUntil([] { return false; }, 500);
        const auto grab = platform::StartProcess(
            DIST_DIR "/../tools/screengrab", {std::string(folder) + "/corvane_logs_exported.png"});
        EXPECT_EQ(platform::WaitProcess(grab.value_or(0), 15000), 0);
    }

    // The names in the folder and their contents.
    static std::map<std::string, std::string> Contents(const std::string& folder) {
        std::map<std::string, std::string> files;
        // A folder that does not exist gives an empty map rather than an error.
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                files[entry.path().filename().string()] = test::ReadFile(entry.path().string());
            }
        }
        return files;
    }

    // A `std::nullopt` folder makes the chooser cancel. The clock lambda fixes the time, so the
    // file names are known in advance.
    void Export(const std::optional<std::string>& answer_folder, std::time_t when = kWhen) {
        ui::SetNextFolderAnswer(answer_folder);
        ExportLogs(0, [when] { return when; });
    }

    // The folder of the exported files in the chosen one: "LogFile" of the
    // English language file.
    std::string Target() const { return chosen / "Corvane logs"; }

    // 2026-12-09 15:24:05 in the zone the test sets.
    static constexpr std::time_t kWhen = 1796829845;
    // TZ is UTC for the fixture's lifetime. Each test calls `tzset` so the C library rereads it
    // before `kWhen` is formatted as 15-24-05.
    test::ScopedEnv zone{"TZ", "UTC"};
    test::TempDir chosen;
    int answer = app::IDYES;
    std::vector<std::string> messages;
    bool pictured_ = false;
};

TEST_F(LogExportTest, FilesAreNamedByDateAndTimeAndTheMessageSaysWhere) {
    ::tzset();
    test::WriteFile(data / "run.dat", "first log\r\n");
    test::WriteFile(data / "plugin/kestrune.dat", "first gateway output\n");
    Export(chosen.path());
    test::WriteFile(data / "run.dat", "second log\r\n");
    test::WriteFile(data / "plugin/kestrune.dat", "second gateway output\n");
    test::WriteFile(data / "plugin/kestrune.previous.dat", "the run that died\n");
    // Within the same second: the same names, the second export replaces.
    answer = app::IDNO;
    // The trailing slash does not change the target: the expected files and both messages use the
    // same `Target()`.
    Export(chosen.path() + "/");

    const std::map<std::string, std::string> expected = {
        {"LOG_2026-12-09_15-24-05.dat", "second log\r\n"},
        {"LOG2_2026-12-09_15-24-05.dat", "second gateway output\n"},
        {"LOG2_2026-12-09_15-24-05_previous.dat", "the run that died\n"}};
    // Both exports fall in the same second, so the second overwrites the first. The "previous"
    // gateway file only exists for the second export and appears with a "_previous" suffix.
    EXPECT_EQ(Contents(Target()), expected);
    const std::string said =
        "The log files were saved in:\n" + Target() + "\n\nOpen this folder now?";
    EXPECT_EQ(messages, (std::vector<std::string>{said, said}));
    // Yes opens the folder with the desktop's handler, which gets a local
    // file's path; No leaves it closed.
    ui::PumpEventsUntil([] { return false; }, 300);
    // Only the first export was answered Yes, so one line is expected. That line is a plain path,
    // not a file address.
    EXPECT_EQ(test::TestHome::Get().Opened(1), (std::vector<std::string>{Target()}));
}

TEST_F(LogExportTest, AMissingFileIsPassedOver) {
    ::tzset();
    struct Case {
        bool log;
        bool gateway;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {true, true, {"LOG_2026-12-09_15-24-05.dat", "LOG2_2026-12-09_15-24-05.dat"}},
        {true, false, {"LOG_2026-12-09_15-24-05.dat"}},
        {false, true, {"LOG2_2026-12-09_15-24-05.dat"}},
        {false, false, {}},
    };
    // Answering No keeps the handler from being started on every case.
    answer = app::IDNO;
    for (const Case& c : cases) {
        // The trace reads e.g. "10" for a log without gateway output.
        SCOPED_TRACE(std::to_string(c.log) + std::to_string(c.gateway));
        // Clearing the target keeps files of an earlier case from showing up in this one's names.
        fs::remove_all(Target());
        fs::remove(data / "run.dat");
        fs::remove(data / "plugin/kestrune.dat");
        if (c.log) {
            test::WriteFile(data / "run.dat", "log");
        }
        if (c.gateway) {
            test::WriteFile(data / "plugin/kestrune.dat", "gateway");
        }
        Export(chosen.path());
        std::set<std::string> names;
        for (const auto& [name, content] : Contents(Target())) {
            names.insert(name);
        }
        // Even the case with neither file still makes the target folder.
        EXPECT_TRUE(fs::is_directory(Target()));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(LogExportTest, MissingParentsAreMadeAndCancellingDoesNothing) {
    ::tzset();
    test::WriteFile(data / "run.dat", "log");
    const std::string deep = chosen / "not/yet/there";
    // One hour later gives 16-24-05 in the name. The three missing parents are created along the
    // way.
    Export(deep, kWhen + 3600);
    EXPECT_EQ(Contents(deep + "/Corvane logs").count("LOG_2026-12-09_16-24-05.dat"), 1u);
    EXPECT_EQ(test::TestHome::Get().Opened(1), std::vector<std::string>{deep + "/Corvane logs"});

    test::TestHome::Get().ForgetOpened();
    messages.clear();
    // With the earlier export's folders gone, `is_empty` below shows that the cancelled export
    // created nothing.
    fs::remove_all(chosen / "not");
    Export(std::nullopt);
    EXPECT_TRUE(fs::is_empty(chosen.path()));
    EXPECT_TRUE(messages.empty());
    ui::PumpEventsUntil([] { return false; }, 300);
    // A count of 0 returns at once, after the events were pumped for any late handler start.
    EXPECT_TRUE(test::TestHome::Get().Opened().empty());
}

// Help, terms, support and links in replies all open through OpenWebPage:
// when neither the desktop's handler nor any browser starts, the user is
// told and gets the address to paste.
TEST_F(LogExportTest, AnAddressNoBrowserCanOpenIsShownAndCopied) {
    const test::TempDir empty_path;
    // An empty PATH and no BROWSER leave no program that could open the address, and the made-up
    // scheme has no handler in the test home.
    const test::ScopedEnv path("PATH", empty_path.path());
    const test::ScopedEnv browser("BROWSER", std::nullopt);
    const std::string address = "lumbra-nothing-opens://example.com/help?page=2";
    EXPECT_FALSE(app::OpenWebPage(0, address));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "No web browser could be started to open this address:\n" + address +
                               "\n\nThe address has been copied to the clipboard: paste it "
                               "into a browser's address bar.");
    EXPECT_EQ(ui::ClipboardText(), address);
    // The address must not be written into the log.
    EXPECT_EQ(test::ReadFile(data / "run.dat").find("example.com"), std::string::npos);
}

TEST(FileAddress, PathsBecomeEscapedFileAddresses) {
    // Spaces, '#', '?' and '%' are percent-escaped while slashes stay. Each byte of a multibyte
    // UTF-8 character is escaped on its own, so the two bytes become %D0%96.
    EXPECT_EQ(FileAddress("/home/u/Corvane logs"), "file:///home/u/Corvane%20logs");
    EXPECT_EQ(FileAddress("/tmp/a#b?c%d"), "file:///tmp/a%23b%3Fc%25d");
    EXPECT_EQ(FileAddress("/tmp/\xD0\x96"), "file:///tmp/%D0%96");
}

}  // namespace
}  // namespace lumbra::dialogs
