#include "dialogs/log_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/log_file.h"
#include "dialog_test_support.h"
#include "ui/folder_chooser.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

class LogExportTest : public test::DialogTest {
  protected:
    void SetUp() override {
        test::DialogTest::SetUp();
        test::TestHome::Get().ForgetOpened();
        fs::create_directories(data / "plugin");
        app::SetLogPath(data / "run.dat");
    }

    // The names in the folder and their contents.
    static std::map<std::string, std::string> Contents(const std::string& folder) {
        std::map<std::string, std::string> files;
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                files[entry.path().filename().string()] = test::ReadFile(entry.path().string());
            }
        }
        return files;
    }

    void Export(const std::optional<std::string>& answer, const TickSource& tick) {
        ui::SetNextFolderAnswer(answer);
        ExportLogs(0, tick);
    }

    // The folder of the exported files in the chosen one: "LogFile" of the
    // English language file.
    std::string Target() const { return chosen / "Corvane logs"; }

    test::TempDir chosen;
};

TEST_F(LogExportTest, TwoExportsWithinOneTickWriteTheSameNames) {
    const TickSource same_tick = [] { return std::uint64_t{4242}; };
    test::WriteFile(data / "run.dat", "first log\r\n");
    test::WriteFile(data / "plugin/kestrune.dat", "first gateway output\n");
    Export(chosen.path(), same_tick);
    test::WriteFile(data / "run.dat", "second log\r\n");
    test::WriteFile(data / "plugin/kestrune.dat", "second gateway output\n");
    Export(chosen.path() + "/", same_tick);

    const std::map<std::string, std::string> expected = {
        {"LOG_4242.dat", "second log\r\n"}, {"LOG2_4242.dat", "second gateway output\n"}};
    EXPECT_EQ(Contents(Target()), expected);
    // The handler gets the folder's address; the desktop hands a handler a
    // local file's path.
    EXPECT_EQ(test::TestHome::Get().Opened(2), (std::vector<std::string>{Target(), Target()}));
}

TEST_F(LogExportTest, EachCopyReadsTheTickAndAMissingFileIsPassedOver) {
    struct Case {
        bool log;
        bool gateway;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {true, true, {"LOG_1001.dat", "LOG2_1002.dat"}},
        {true, false, {"LOG_1001.dat"}},
        {false, true, {"LOG2_1002.dat"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.log) + std::to_string(c.gateway));
        fs::remove_all(Target());
        fs::remove(data / "run.dat");
        fs::remove(data / "plugin/kestrune.dat");
        if (c.log) {
            test::WriteFile(data / "run.dat", "log");
        }
        if (c.gateway) {
            test::WriteFile(data / "plugin/kestrune.dat", "gateway");
        }
        std::uint64_t tick = 1000;
        Export(chosen.path(), [&] { return ++tick; });
        std::set<std::string> names;
        for (const auto& [name, content] : Contents(Target())) {
            names.insert(name);
        }
        EXPECT_TRUE(fs::is_directory(Target()));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(LogExportTest, MissingParentsAreMadeAndCancellingDoesNothing) {
    test::WriteFile(data / "run.dat", "log");
    const std::string deep = chosen / "not/yet/there";
    Export(deep, [] { return std::uint64_t{7}; });
    EXPECT_EQ(Contents(deep + "/Corvane logs").count("LOG_7.dat"), 1u);
    EXPECT_EQ(test::TestHome::Get().Opened(1), std::vector<std::string>{deep + "/Corvane logs"});

    test::TestHome::Get().ForgetOpened();
    fs::remove_all(chosen / "not");
    Export(std::nullopt, [] { return std::uint64_t{8}; });
    EXPECT_TRUE(fs::is_empty(chosen.path()));
    ui::PumpEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(test::TestHome::Get().Opened().empty());
}

TEST(FileAddress, PathsBecomeEscapedFileAddresses) {
    EXPECT_EQ(FileAddress("/home/u/Corvane logs"), "file:///home/u/Corvane%20logs");
    EXPECT_EQ(FileAddress("/tmp/a#b?c%d"), "file:///tmp/a%23b%3Fc%25d");
    EXPECT_EQ(FileAddress("/tmp/\xD0\x96"), "file:///tmp/%D0%96");
}

}  // namespace
}  // namespace lumbra::dialogs
