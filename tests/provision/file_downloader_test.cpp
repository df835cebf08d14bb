// The plain HTTP file downloader against the loopback HTTP peer.

#include "provision/file_downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "download_recorder.h"
#include "provision/partial_file.h"
#include "support/loopback_peer.h"
#include "support/net_test_support.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using provision::CFileDownloader;
using provision::CreationDisposition;
using provision::E_FAIL;
using provision::S_OK;

constexpr provision::DownloadUser kUser = 42;

class FileDownloaderTest : public ::testing::Test {
  protected:
    std::string Target() const { return dir / "setup.bin"; }
    std::string Temporary() const { return Target() + ".upd"; }

    std::int32_t Download(const std::string& url, DownloadRecorder& recorder) {
        CFileDownloader downloader(kUser, &recorder);
        return downloader.DownloadFile(url, Target(), CreationDisposition::CreateAlways);
    }

    TempDir dir;
    LoopbackPeer peer{"http_server.js", {}};
};

TEST_F(FileDownloaderTest, CompleteDownloadsReplaceTheTarget) {
    struct Case {
        std::string path;
        std::size_t length;  // the announced length, which is what arrives
    };
    const std::vector<Case> cases = {
        {"/bytes/100000", 100000},
        {"/bytes/0", 0},
        {"/redirect/bytes/5000", 5000},
        {"/more/1000/5000", 1000},  // bytes past the announced length are not taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WriteFile(Target(), "old version");
        DownloadRecorder recorder;

        ASSERT_EQ(Download(peer.Url(c.path), recorder), S_OK);

        EXPECT_EQ(recorder.events,
                  (std::vector<std::string>{
                      "status 200", "start " + c.path + " " + std::to_string(c.length), "finish"}));
        std::uint32_t previous = 0;
        for (const ProgressReport& report : recorder.progress) {
            EXPECT_EQ(report.failed, 0);
            EXPECT_EQ(report.reserved, 0);
            EXPECT_EQ(report.total, c.length);
            EXPECT_GT(report.done, previous);
            EXPECT_LE(report.done - previous, 8192u);
            previous = report.done;
        }
        EXPECT_EQ(previous, c.length);
        for (const provision::DownloadUser user : recorder.users) {
            EXPECT_EQ(user, kUser);
        }
        EXPECT_TRUE(ReadFile(Target()) == PatternBytes(c.length));
        EXPECT_FALSE(fs::exists(Temporary()));
    }
}

TEST_F(FileDownloaderTest, FailuresReport500AndNeverTouchTheTarget) {
    const int closed_port = UnusedLoopbackPort();
    struct Case {
        std::string url;
        std::vector<std::string> events;
        bool temporary_left;
        std::uint32_t last_done;  // of the last progress report; 0: none expected
    };
    const std::vector<Case> cases = {
        {peer.Url("/no-length/3000"), {"status 200", "status 500"}, false, 0},
        {peer.Url("/missing"), {"status 404", "status 500"}, false, 0},
        {peer.Url("/cut/100000/30000"),
         {"status 200", "start /cut/100000/30000 100000", "status 500"},
         true,
         30000},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/bytes/10", {"status 500"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        fs::remove(Temporary());
        WriteFile(Target(), "old version");
        DownloadRecorder recorder;

        EXPECT_EQ(Download(c.url, recorder), E_FAIL);

        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(ReadFile(Target()), "old version");
        EXPECT_EQ(fs::exists(Temporary()), c.temporary_left);
        if (c.last_done == 0) {
            EXPECT_TRUE(recorder.progress.empty());
        } else {
            ASSERT_FALSE(recorder.progress.empty());
            EXPECT_EQ(recorder.progress.back().done, c.last_done);
            EXPECT_EQ(fs::file_size(Temporary()), c.last_done);
        }
    }
}

TEST_F(FileDownloaderTest, StopFromProgressLeavesAnOwnerOnlyUpdFile) {
    WriteFile(Target(), "old version");
    WriteFile(Temporary(), std::string(20000, 'x'));  // an earlier attempt's leftover
    ::chmod(Temporary().c_str(), 0644);
    DownloadRecorder recorder(/*stop_at_report=*/1);

    EXPECT_EQ(Download(peer.Url("/bytes/100000"), recorder), E_FAIL);

    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"status 200", "start /bytes/100000 100000", "status 500"}));
    ASSERT_EQ(recorder.progress.size(), 1u);
    EXPECT_EQ(ReadFile(Target()), "old version");
    ASSERT_TRUE(fs::exists(Temporary()));
    EXPECT_EQ(PermissionBits(Temporary()), 0600u);
    // Created anew: only the first block is in it.
    EXPECT_TRUE(ReadFile(Temporary()) == PatternBytes(recorder.progress[0].done));
}

TEST_F(FileDownloaderTest, UnusableAddressesFailWithoutCallbacks) {
    for (const std::string url :
         {"", "not an address", "ftp://127.0.0.1/file", "file:///etc/hostname"}) {
        SCOPED_TRACE(url);
        DownloadRecorder recorder;
        EXPECT_EQ(Download(url, recorder), E_FAIL);
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_FALSE(fs::exists(Temporary()));
    }
}

TEST_F(FileDownloaderTest, HttpsIsNeverAskedOverPlainHttp) {
    // The peer speaks plain HTTP on this port; an https address must fail
    // there rather than fall back to an unencrypted request.
    DownloadRecorder recorder;
    EXPECT_EQ(Download("https://127.0.0.1:" + std::to_string(peer.port()) + "/bytes/10", recorder),
              E_FAIL);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"status 500"});
    EXPECT_TRUE(peer.Lines().empty());
}

TEST_F(FileDownloaderTest, ServerCertificatesAreChecked) {
    ASSERT_TRUE(MakeSelfSignedCertificate(dir.path()));
    LoopbackPeer tls_peer("http_server.js",
                          {"--tls-cert", dir / "cert.pem", "--tls-key", dir / "key.pem"});
    const std::string url = "https://127.0.0.1:" + std::to_string(tls_peer.port()) + "/bytes/10";
    // A client that trusts the certificate gets the file, so the peer is sound.
    const auto control = platform::StartProcess(
        "/usr/bin/curl", {"-sS", "--cacert", dir / "cert.pem", "-o", dir / "control.bin", url});
    ASSERT_TRUE(control);
    ASSERT_EQ(platform::WaitProcess(*control, 30000), 0);
    ASSERT_EQ(ReadFile(dir / "control.bin"), PatternBytes(10));
    tls_peer.Lines();  // the control's request

    DownloadRecorder recorder;
    EXPECT_EQ(Download(url, recorder), E_FAIL);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"status 500"});
    EXPECT_EQ(tls_peer.Lines().size(), 1u);  // still only the control's request
}

// A download cut at 60 % (the program closed, say) continues from there with
// a byte range, from a new downloader and a reopened file, and fetches well
// under one and a half times the file in all; a server that ignores ranges
// gets the file again from the start.
TEST_F(FileDownloaderTest, ACutDownloadContinuesWhereItStopped) {
    const std::size_t size = 500000;
    const std::string partial_path = dir / "setup.part";
    std::uint64_t fetched = 0;
    {
        auto partial = provision::PartialFile::Open(partial_path);
        ASSERT_TRUE(partial);
        // Reports come every 8 KiB: stop at the first one past 60 %.
        int report = 0;
        for (std::size_t done = 0; done < size * 6 / 10; done += 8192) {
            ++report;
        }
        DownloadRecorder cut(report + 1);
        CFileDownloader downloader(kUser, &cut);
        EXPECT_EQ(downloader.DownloadResuming(peer.Url("/ranged/500000"), *partial), E_FAIL);
        fetched += downloader.bytes_received();
    }
    const auto kept = fs::file_size(partial_path);
    EXPECT_GE(kept, size * 6 / 10);
    EXPECT_LT(kept, size);
    EXPECT_EQ(PermissionBits(partial_path), 0600u);

    auto partial = provision::PartialFile::Open(partial_path);
    ASSERT_TRUE(partial);
    DownloadRecorder recorder;
    CFileDownloader downloader(kUser, &recorder);
    ASSERT_EQ(downloader.DownloadResuming(peer.Url("/ranged/500000"), *partial), S_OK);
    fetched += downloader.bytes_received();
    EXPECT_EQ(ReadFile(partial_path), PatternBytes(size));
    EXPECT_LT(fetched, size * 3 / 2);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front(), "status 206");
    EXPECT_EQ(recorder.events.back(), "finish");

    // A file already whole gets 416 and is emptied for a fresh start.
    EXPECT_EQ(downloader.DownloadResuming(peer.Url("/ranged/500000"), *partial), E_FAIL);
    EXPECT_EQ(fs::file_size(partial_path), 0u);
    ASSERT_EQ(downloader.DownloadResuming(peer.Url("/ranged/500000"), *partial), S_OK);
    EXPECT_EQ(ReadFile(partial_path), PatternBytes(size));
}

}  // namespace
}  // namespace lumbra::test
