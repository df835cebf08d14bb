// Extraction through the real 7-Zip library, with archives the 7z command
// makes in the test.

#include <sys/stat.h>

#include <functional>

#include "archive_test_fixture.h"
#include "provision/bundle_urls.h"

namespace lumbra::provision::test {
namespace {

using ArchiveExtractTest = ArchiveTest;

// The existing read-only readme.txt is overwritten, keep.txt, which the archive lacks, survives,
// and run.sh keeps its 0755 mode.
TEST_F(ArchiveExtractTest, UnpacksFilesFoldersModesAndTotal) {
    fs::create_directories(dir / "src/bin");
    WriteFile(dir / "src/readme.txt", "hello");
    WriteFile(dir / "src/bin/run.sh", "#!/bin/sh\necho run\n");
    ::chmod((dir / "src/bin/run.sh").c_str(), 0755);
    const std::string archive = Pack(dir / "src", "bundle.7z");

    WriteFile(dir / "out/readme.txt", "old");
    ::chmod((dir / "out/readme.txt").c_str(), 0444);  // an existing read-only file is replaced
    WriteFile(dir / "out/keep.txt", "mine");          // files the archive lacks stay

    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    EXPECT_EQ(ReadFile(dir / "out/readme.txt"), "hello");
    EXPECT_EQ(ReadFile(dir / "out/keep.txt"), "mine");
    EXPECT_EQ(ReadFile(dir / "out/bin/run.sh"), "#!/bin/sh\necho run\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out/bin/run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The total is the sum of the unpacked sizes: "hello" is 5 bytes and "#!/bin/sh\necho run\n"
    // is 9+1+8+1 = 19.
    EXPECT_EQ(host.total, 5u + 19u);
    // An empty closes list means a successful extraction leaves the dialog open.
    EXPECT_TRUE(host.closes.empty());
    // Items that unpack well fill neither the log nor the terminal.
    EXPECT_EQ(trace.find("readme.txt"), std::string::npos) << trace;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Messages(), "");
}

TEST_F(ArchiveExtractTest, DamagedEntryIsTracedAndTheRestStillCounts) {
    // The sequence a + (i*7919 % 26) gives varied letters, so the data is not one repeated byte.
    std::string big(200000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + (i * 7919 % 26));
    }
    WriteFile(dir / "src/data.bin", big);
    const std::string archive =
        Pack(dir / "src", "broken.7z", "-mx=0");  // stored: a flipped byte stays a flipped byte
    std::string bytes = ReadFile(archive);
    // The 7z start header takes the first 32 bytes, so this flips a byte 1000 bytes into the
    // stored data of data.bin. The extraction still returns 1 and shows no message; the CRC
    // failure only reaches the log.
    bytes[32 + 1000] = static_cast<char>(bytes[32 + 1000] ^ 0x55);
    WriteFile(archive, bytes);

    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    EXPECT_NE(trace.find("Unpacking: Extracting  data.bin  :  Error : CRC Failed"),
              std::string::npos)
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
    // Stdin data has no item name, and the extraction writes it to a file named "[Content]".
    EXPECT_EQ(ReadFile(dir / "out/[Content]"), "streamed\n");
}

TEST_F(ArchiveExtractTest, ItemsClimbingOutOfTheFolderAreRefused) {
    WriteFile(dir / "src/a.txt", "a");
    WriteFile(dir / "src/b.txt", "b");
    WriteFile(dir / "src/c.txt", "c");
    const std::string archive = Pack(dir / "src", "evil.7z");
    // Renames a.txt to "../escaped.txt" and b.txt to an absolute path. Only c.txt keeps a plain
    // name, and it alone is checked inside out.
    Run7z("rn '" + archive + "' a.txt ../escaped.txt b.txt '" + (dir / "absolute.txt") + "'");
    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "absolute.txt"));
    EXPECT_EQ(ReadFile(dir / "out/c.txt"), "c");
    EXPECT_NE(trace.find("Refused item outside the output folder: ../escaped.txt"),
              std::string::npos)
        << trace;
}

TEST_F(ArchiveExtractTest, StopFlagEndsSilentlyWith666) {
    std::string big(3 * 1024 * 1024, 'z');
    WriteFile(dir / "src/big.bin", big);
    const std::string archive = Pack(dir / "src", "big.7z");
    // The flag is set before extraction; SetUp and TearDown both clear it, so no other test
    // inherits it.
    SetExtractionStop(true);
    RecordingHost host;
    // A stopped extraction returns 0 with no close and no message, unlike the failures further on.
    EXPECT_EQ(Extract(host, archive), 0);
    EXPECT_TRUE(host.closes.empty());
    EXPECT_EQ(Messages(), "");
    // An agent template is not stopped by a stopped installation.
    fs::create_directories(dir / "workspace");
    ::testing::internal::CaptureStdout();
    // The same archive still unpacks in full through ExtractAgentTemplate, so the stop flag does
    // not apply to it.
    EXPECT_TRUE(ExtractAgentTemplate(archive, dir / "workspace"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size(dir / "workspace/big.bin"), big.size());
}

TEST_F(ArchiveExtractTest, UnreadableHeaderGivesTheFixedTotalOnlyForTheBrowserRuntime) {
    WriteFile(dir / "src/a.txt", "abc");
    const std::string archive = Pack(dir / "src", "prefixed.7z");
    // Data before the signature: the extraction finds the archive (it looks
    // ahead up to 8 MiB), the header-only size pass does not.
    WriteFile(archive, std::string(4096, '\0') + ReadFile(archive));
    EXPECT_FALSE(ArchiveUnpackedSize(archive).has_value());

    RecordingHost other;
    // With the generic plugin URL the total stays 0. With the URL of kEdgeBundle, or a bare
    // "Edge.7z", it becomes kEdgeBundleUnpackedSize.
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

// Each failure must return 0, close the dialog once with 1 and show one "|key" line. The fixture's
// language file maps every key to itself, so the text is the key.
TEST_F(ArchiveExtractTest, FailuresShowTheirMessageAndCloseTheDialog) {
    struct Case {
        std::function<std::string()> prepare;  // the archive to unpack
        std::string message;
    };
    WriteFile(dir / "src/a.txt", "abc");
    const Case cases[] = {
        {[&] { return dir / "missing.7z"; }, "InstalledFailed"},
        {[&] {
             WriteFile(dir / "garbage.7z", "not an archive at all");
             return dir / "garbage.7z";
         },
         "InstalledFailed"},
        {[&] {
             const std::string archive = Pack(dir / "src", "secret.7z", "-psecret");
             return archive;
         },
         "InstalledFailedNoAuth"},
        {[&] {
             // The library link is removed in the last case, so the earlier cases still have it;
             // Pack uses the 7z command and does not need it.
             fs::remove(dir / "program/7z.so");
             return Pack(dir / "src", "fine.7z");
         },
         "7zDLLLost"},
    };
    for (const Case& c : cases) {
        // The message file is cleared per case, so each case sees only its own line.
        fs::remove(dir / "messages.txt");
        RecordingHost host;
        EXPECT_EQ(Extract(host, c.prepare()), 0) << c.message;
        EXPECT_EQ(host.closes, std::vector<int>{1}) << c.message;
        EXPECT_EQ(Messages(), "|" + c.message + "\n");
    }
}

}  // namespace
}  // namespace lumbra::provision::test
