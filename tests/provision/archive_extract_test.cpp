// Extraction through the real 7-Zip library, with archives the 7z command
// makes in the test.

#include "provision/archive_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/app_context.h"
#include "provision/bundle_urls.h"
#include "provision/extraction_stop.h"
#include "support/temp_dir.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"

namespace lumbra::provision {
namespace {

namespace fs = std::filesystem;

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

class ArchiveExtractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Messages are recorded, and shown nowhere: the skin folder is empty.
        ASSERT_TRUE(ui::InitializeUiThread());
        ui::SetSkinFolder(dir / "no-skin");
        ui::SetResourceZip("", "");
        record_ = std::make_unique<test::ScopedEnv>("LUMBRA_DIALOG_RECORD", dir / "messages.txt");
        fs::create_directories(dir / "program");
        fs::create_symlink(DIST_DIR "/7z.so", dir / "program/7z.so");
        app::App().program_folder = dir / "program";
        app::App().deployment.download_server = "http://127.0.0.1:18902";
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
    std::string Messages() { return test::ReadFile(dir / "messages.txt"); }
    int Extract(RecordingHost& host, const std::string& archive, std::string* trace = nullptr) {
        ::testing::internal::CaptureStdout();
        const int result = ExtractBundle(host, archive, dir / "out");
        const std::string output = ::testing::internal::GetCapturedStdout();
        if (trace != nullptr) {
            *trace = output;
        }
        return result;
    }

    test::TempDir dir;
    std::unique_ptr<test::ScopedEnv> record_;
};

TEST_F(ArchiveExtractTest, UnpacksFilesFoldersModesAndTotal) {
    fs::create_directories(dir / "src/bin");
    test::WriteFile(dir / "src/readme.txt", "hello");
    test::WriteFile(dir / "src/bin/run.sh", "#!/bin/sh\necho run\n");
    ::chmod((dir / "src/bin/run.sh").c_str(), 0755);
    const std::string archive = Pack(dir / "src", "bundle.7z");

    test::WriteFile(dir / "out/readme.txt", "old");
    ::chmod((dir / "out/readme.txt").c_str(), 0444);  // an existing read-only file is replaced
    test::WriteFile(dir / "out/keep.txt", "mine");    // files the archive lacks stay

    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    EXPECT_EQ(test::ReadFile(dir / "out/readme.txt"), "hello");
    EXPECT_EQ(test::ReadFile(dir / "out/keep.txt"), "mine");
    EXPECT_EQ(test::ReadFile(dir / "out/bin/run.sh"), "#!/bin/sh\necho run\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out/bin/run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(host.total, 5u + 19u);
    EXPECT_TRUE(host.closes.empty());
    EXPECT_NE(trace.find("Extracting  readme.txt\n"), std::string::npos) << trace;
    EXPECT_EQ(Messages(), "");
}

TEST_F(ArchiveExtractTest, DamagedEntryIsTracedAndTheRestStillCounts) {
    std::string big(200000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + (i * 7919 % 26));
    }
    test::WriteFile(dir / "src/data.bin", big);
    const std::string archive =
        Pack(dir / "src", "broken.7z", "-mx=0");  // stored: a flipped byte stays a flipped byte
    std::string bytes = test::ReadFile(archive);
    bytes[32 + 1000] = static_cast<char>(bytes[32 + 1000] ^ 0x55);
    test::WriteFile(archive, bytes);

    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    EXPECT_NE(trace.find("Extracting  data.bin  :  Error : CRC Failed"), std::string::npos)
        << trace;
    EXPECT_TRUE(host.closes.empty());
    EXPECT_EQ(Messages(), "");
}

TEST_F(ArchiveExtractTest, ItemWithoutPathBecomesContent) {
    const std::string archive = dir / "piped.7z";
    ASSERT_EQ(
        std::system(("echo streamed | 7z a -bso0 -bsp0 -si '" + archive + "' >/dev/null").c_str()),
        0);
    // Data from standard input is stored without a name.
    RecordingHost host;
    EXPECT_EQ(Extract(host, archive), 1);
    EXPECT_EQ(test::ReadFile(dir / "out/[Content]"), "streamed\n");
}

TEST_F(ArchiveExtractTest, ItemsClimbingOutOfTheFolderAreRefused) {
    test::WriteFile(dir / "src/a.txt", "a");
    test::WriteFile(dir / "src/b.txt", "b");
    test::WriteFile(dir / "src/c.txt", "c");
    const std::string archive = Pack(dir / "src", "evil.7z");
    Run7z("rn '" + archive + "' a.txt ../escaped.txt b.txt '" + (dir / "absolute.txt") + "'");
    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "absolute.txt"));
    EXPECT_EQ(test::ReadFile(dir / "out/c.txt"), "c");
    EXPECT_NE(trace.find("Refused item outside the output folder: ../escaped.txt"),
              std::string::npos)
        << trace;
}

TEST_F(ArchiveExtractTest, StopFlagEndsSilentlyWith666) {
    std::string big(3 * 1024 * 1024, 'z');
    test::WriteFile(dir / "src/big.bin", big);
    const std::string archive = Pack(dir / "src", "big.7z");
    SetExtractionStop(true);
    RecordingHost host;
    EXPECT_EQ(Extract(host, archive), 0);
    EXPECT_TRUE(host.closes.empty());
    EXPECT_EQ(Messages(), "");
    // An agent template is not stopped by a stopped installation.
    fs::create_directories(dir / "workspace");
    EXPECT_TRUE(ExtractAgentTemplate(archive, dir / "workspace"));
    EXPECT_EQ(fs::file_size(dir / "workspace/big.bin"), big.size());
}

TEST_F(ArchiveExtractTest, UnreadableHeaderGivesTheFixedTotalOnlyForTheBrowserRuntime) {
    test::WriteFile(dir / "src/a.txt", "abc");
    const std::string archive = Pack(dir / "src", "prefixed.7z");
    // Data before the signature: the extraction finds the archive (it looks
    // ahead up to 8 MiB), the header-only size pass does not.
    test::WriteFile(archive, std::string(4096, '\0') + test::ReadFile(archive));
    EXPECT_FALSE(ArchiveUnpackedSize(archive).has_value());

    RecordingHost other;
    EXPECT_EQ(Extract(other, archive), 1);
    EXPECT_EQ(other.total, 0u);
    RecordingHost edge;
    edge.url = BundleUrl(kEdgeBundle);
    EXPECT_EQ(Extract(edge, archive), 1);
    EXPECT_EQ(edge.total, kEdgeBundleUnpackedSize);
    RecordingHost chat_edge;
    chat_edge.url = "Edge.7z";
    EXPECT_EQ(Extract(chat_edge, archive), 1);
    EXPECT_EQ(chat_edge.total, kEdgeBundleUnpackedSize);
}

TEST_F(ArchiveExtractTest, FailuresShowTheirMessageAndCloseTheDialog) {
    struct Case {
        std::function<std::string()> prepare;  // the archive to unpack
        std::string message;
    };
    test::WriteFile(dir / "src/a.txt", "abc");
    const Case cases[] = {
        {[&] { return dir / "missing.7z"; }, "InstalledFailed"},
        {[&] {
             test::WriteFile(dir / "garbage.7z", "not an archive at all");
             return dir / "garbage.7z";
         },
         "InstalledFailed"},
        {[&] {
             const std::string archive = Pack(dir / "src", "secret.7z", "-psecret");
             return archive;
         },
         "InstalledFailedNoAuth"},
        {[&] {
             fs::remove(dir / "program/7z.so");
             return Pack(dir / "src", "fine.7z");
         },
         "7zDLLLost"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "messages.txt");
        RecordingHost host;
        EXPECT_EQ(Extract(host, c.prepare()), 0) << c.message;
        EXPECT_EQ(host.closes, std::vector<int>{1}) << c.message;
        EXPECT_EQ(Messages(), "|\n")
            << c.message;  // texts come from the language file, absent here
    }
}

}  // namespace
}  // namespace lumbra::provision
