// The object-store client against the loopback S3 peer, which checks every
// request's SigV4 signature with its own copy of the secret.

#include "provision/r2_downloader.h"

#include <gtest/gtest.h>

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
using provision::CR2Downloader;
using provision::E_FAIL;
using provision::S_OK;

// Runs CR2Downloader against a loopback S3-style peer that serves files from a temporary store
// folder and holds the same access and secret keys the tests configure. Each test starts the peer
// with StartStore and makes a downloader through Downloader, so its debug text collects in
// `debug`. It calls SetConfig and then Download or DownloadResuming. It then checks the callback
// record, the debug text, the peer's logged request lines and what is left in the out folder.
// SetConfig must come before any download: without it the download fails before any request or
// callback.
constexpr char kAccessKey[] = "AKLOOPBACKTEST";
constexpr char kSecretKey[] = "loopback-secret-7Hq2";
constexpr char kBucket[] = "bundles";
constexpr provision::DownloadUser kUser = 0x5eed;

class R2DownloaderTest : public ::testing::Test {
  protected:
    // The store is laid out as root/bucket/key, so the peer serves bundles/plugin.7z and
    // bundles/nested/with space+é.7z.
    void SetUp() override {
        const std::string bucket = dir / "store/" + kBucket;
        fs::create_directories(bucket + "/nested");
        fs::create_directories(dir / "out");
        // The peer reads these credentials through --credentials. Only a downloader configured
        // with this same pair passes its check.
        WriteFile(dir / "creds.json", std::string(R"({"accessKey":")") + kAccessKey +
                                          R"(","secretKey":")" + kSecretKey + R"("})");
        // 3 * 1024 * 1024 + 17 is 3,145,745 bytes. The tests compare the downloaded file against
        // these bytes.
        object = PatternBytes(3 * 1024 * 1024 + 17);
        WriteFile(bucket + "/plugin.7z", object);
        // This key holds a folder, a space, a plus and a non-ASCII character, and the signing test
        // uses it.
        WriteFile(bucket + "/nested/with space+é.7z", "small object");
    }

    // Extra arguments go after the fixed ones, as in {"--announce-less", "100000"}. The returned
    // pointer owns the peer, which stays up until the test ends.
    std::unique_ptr<LoopbackPeer> StartStore(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--credentials", dir / "creds.json", "--root",
                                              dir / "store"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<LoopbackPeer>("server/peers/s3_server.js", arguments);
    }

    // A downloader whose debug lines are collected in `debug`.
    std::unique_ptr<CR2Downloader> Downloader(provision::IR2DownloadCallBack* callback) {
        // The lambda appends each line without a separator. Expected debug strings therefore carry
        // their own newlines and are compared whole.
        return std::make_unique<CR2Downloader>(callback, kUser,
                                               [this](std::string_view text) { debug += text; });
    }

    // The target lies in the out folder that SetUp creates. Tests list that folder to prove
    // nothing else is left there.
    std::string Target() const { return dir / "out/plugin.7z"; }

    TempDir dir;
    // These are the bytes served as bundles/plugin.7z, and both the target file and the partial
    // file are compared with them.
    std::string object;
    // Table-driven tests clear this between cases, so each search looks only at the current case's
    // output.
    std::string debug;
};

// The events come in a fixed order: status, then start with the key and size, then finish.
// Progress reports never go down, always carry the full size as total, and end at that size.
TEST_F(R2DownloaderTest, DownloadsObjectReportingStatusStartProgressAndFinish) {
    const auto store = StartStore();
    DownloadRecorder recorder;
    auto downloader = Downloader(&recorder);
    downloader->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());

    ASSERT_EQ(downloader->Download("plugin.7z", Target()), S_OK);

    // For example "3145745", which appears both in the start event and in the "File size:" debug
    // line.
    const std::string size = std::to_string(object.size());
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"status 200", "start plugin.7z " + size, "finish"}));
    ASSERT_FALSE(recorder.progress.empty());
    // Starting at 0 means the first report only has to be non-negative.
    std::uint32_t previous = 0;
    for (const ProgressReport& report : recorder.progress) {
        EXPECT_EQ(report.failed, 0);
        EXPECT_EQ(report.reserved, 0);
        EXPECT_EQ(report.total, object.size());
        EXPECT_GE(report.done, previous);
        previous = report.done;
    }
    EXPECT_EQ(recorder.progress.back().done, object.size());
    for (const provision::DownloadUser user : recorder.users) {
        EXPECT_EQ(user, kUser);
    }
    EXPECT_TRUE(ReadFile(Target()) == object);
    // The staged file was moved into place: nothing else is left beside it.
    EXPECT_EQ(FolderEntries(dir / "out"), std::vector<std::string>{"plugin.7z"});
    EXPECT_EQ(PermissionBits(Target()), 0600u);
    EXPECT_EQ(debug, "R2 Client configured: " + store->Url() +
                         "\nDownloading: bundles/plugin.7z\nFile size: " + size +
                         " bytes\nDownload completed!\n");
    // The peer logs each request as method, path and status. The size query is a HEAD and the
    // transfer a GET.
    EXPECT_TRUE(store->WaitForLine("HEAD /bundles/plugin.7z 200"));
    EXPECT_TRUE(store->WaitForLine("GET /bundles/plugin.7z 200"));
}

TEST_F(R2DownloaderTest, KeysWithFoldersSpacesAndNonAsciiCharactersAreSigned) {
    const auto store = StartStore();
    DownloadRecorder recorder;
    auto downloader = Downloader(&recorder);
    downloader->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());

    // If the peer's check fails for this key, the download fails. Streaming the debug text gives
    // the failure message the downloader's own account.
    ASSERT_EQ(downloader->Download("nested/with space+é.7z", Target()), S_OK) << debug;
    EXPECT_EQ(ReadFile(Target()), "small object");
}

// A refused credential is reported as such (403), never as a missing object.
TEST_F(R2DownloaderTest, FailedSizeQueryTellsRefusedCredentialsFromAMissingObject) {
    const auto store = StartStore();
    struct Case {
        const char* name;
        std::string access_key;
        std::string secret_key;
        std::string key;
        const char* store_says;  // what the peer reported for the size query
        const char* status;
        provision::TransferFault fault;
    };
    using provision::TransferFault;
    // Each case pairs the credentials and key with the line the peer logs, the status event and
    // the fault. Empty credentials still reach the peer and end as 403, not 404.
    const std::vector<Case> cases = {
        {"missing object", kAccessKey, kSecretKey, "absent.7z", "HEAD /bundles/absent.7z 404",
         "status 404", TransferFault::NotFound},
        {"wrong secret", kAccessKey, "not-the-secret", "plugin.7z", "SignatureDoesNotMatch",
         "status 403", TransferFault::CredentialRefused},
        {"unknown access key", "AKSOMEONEELSE", kSecretKey, "plugin.7z", "InvalidAccessKeyId",
         "status 403", TransferFault::CredentialRefused},
        {"empty credentials", "", "", "plugin.7z", "HEAD /bundles/plugin.7z 403", "status 403",
         TransferFault::CredentialRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debug.clear();
        // The target is filled beforehand, so the test can prove a failed size query leaves an
        // existing file untouched.
        WriteFile(Target(), "previous content");
        DownloadRecorder recorder;
        auto downloader = Downloader(&recorder);
        downloader->SetConfig("acct", c.access_key, c.secret_key, kBucket, store->Url());

        EXPECT_EQ(downloader->Download(c.key, Target()), E_FAIL);

        EXPECT_EQ(recorder.events, std::vector<std::string>{c.status});
        EXPECT_EQ(downloader->failure().fault, c.fault);
        EXPECT_TRUE(recorder.progress.empty());
        EXPECT_NE(debug.find("HeadObject failed: "), std::string::npos) << debug;
        // The configured secret must never appear in the debug text.
        EXPECT_EQ(debug.find(kSecretKey), std::string::npos);
        EXPECT_TRUE(store->WaitForLine(c.store_says));
        EXPECT_EQ(ReadFile(Target()), "previous content");
        // Only the pre-filled target remains: a failed size query leaves no staged file behind.
        EXPECT_EQ(FolderEntries(dir / "out"), std::vector<std::string>{"plugin.7z"});
    }
}

TEST_F(R2DownloaderTest, StopFromProgressFailsWithoutStatusAndKeepsTheOldTarget) {
    const auto store = StartStore();
    WriteFile(Target(), "previous content");
    // The recorder asks to stop at its first progress report. So exactly one report arrives, no
    // finish event follows, and GetObject failure is logged.
    DownloadRecorder recorder(/*stop_at_report=*/1);
    auto downloader = Downloader(&recorder);
    downloader->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());

    EXPECT_EQ(downloader->Download("plugin.7z", Target()), E_FAIL);

    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"status 200",
                                        "start plugin.7z " + std::to_string(object.size())}));
    EXPECT_EQ(recorder.progress.size(), 1u);
    EXPECT_NE(debug.find("GetObject failed: "), std::string::npos) << debug;
    EXPECT_EQ(debug.find("Download completed!"), std::string::npos);
    EXPECT_EQ(ReadFile(Target()), "previous content");
    EXPECT_EQ(FolderEntries(dir / "out"), std::vector<std::string>{"plugin.7z"});
}

TEST_F(R2DownloaderTest, CounterNeverPassesTheAnnouncedTotal) {
    // The size query announces 100,000 bytes fewer than the transfer brings.
    const auto store = StartStore({"--announce-less", "100000"});
    DownloadRecorder recorder;
    auto downloader = Downloader(&recorder);
    downloader->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());

    ASSERT_EQ(downloader->Download("plugin.7z", Target()), S_OK);

    // 3,145,745 - 100,000 = 3,045,745. Each report's done value is capped at this figure even
    // though the file on disk gets every byte.
    const std::uint32_t announced = static_cast<std::uint32_t>(object.size() - 100000);
    ASSERT_FALSE(recorder.progress.empty());
    for (const ProgressReport& report : recorder.progress) {
        EXPECT_LE(report.done, announced);
        EXPECT_EQ(report.total, announced);
    }
    EXPECT_EQ(recorder.progress.back().done, announced);
    EXPECT_EQ(fs::file_size(Target()), object.size());
}

TEST_F(R2DownloaderTest, DownloadBeforeSetConfigFailsWithoutCallbacks) {
    DownloadRecorder recorder;
    auto downloader = Downloader(&recorder);

    // With no SetConfig the call fails at once: no callbacks, a single error line, and no target
    // file.
    EXPECT_EQ(downloader->Download("plugin.7z", Target()), E_FAIL);

    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(debug, "ERROR: S3 client not initialized. Call SetConfig first.\n");
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(R2DownloaderTest, AccountIdBecomesTheHostOnlyWhenItIsAHostLabel) {
    const auto store = StartStore();
    const std::string form = "http://%s:" + std::to_string(store->port());
    struct Case {
        const char* account_id;
        std::int32_t result;
        const char* configured;  // the endpoint in the debug line
    };
    const std::vector<Case> cases = {
        {"localhost", S_OK, "localhost"},
        {"127.0.0.1", E_FAIL, ""},
        {"evil.example/x?@localhost", E_FAIL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account_id);
        debug.clear();
        DownloadRecorder recorder;
        auto downloader = Downloader(&recorder);
        downloader->SetConfig(c.account_id, kAccessKey, kSecretKey, kBucket, form);
        // An empty `configured` stands for an expected empty endpoint in the debug line.
        const std::string endpoint = *c.configured ? "http://" + std::string(c.configured) + ":" +
                                                         std::to_string(store->port())
                                                   : "";
        EXPECT_EQ(debug, "R2 Client configured: " + endpoint + "\n");

        EXPECT_EQ(downloader->Download("plugin.7z", Target()), c.result);
        if (c.result == E_FAIL) {
            EXPECT_EQ(recorder.events, std::vector<std::string>{"status 404"});
        }
    }
    // Only the valid account id made requests: one size query, one transfer.
    std::size_t requests = 0;
    // The peer's log covers every case, so finding two lines for the object shows the rejected ids
    // sent nothing.
    for (const std::string& line : store->Lines()) {
        requests += line.find("/bundles/plugin.7z") != std::string::npos;
    }
    EXPECT_EQ(requests, 2u);
}

TEST_F(R2DownloaderTest, WorksWithoutCallbackAndFailsForAnUnwritableFolder) {
    const auto store = StartStore();
    // A null callback is accepted: the download works, and a missing key still fails.
    auto quiet = Downloader(nullptr);
    quiet->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());
    EXPECT_EQ(quiet->Download("plugin.7z", Target()), S_OK);
    EXPECT_EQ(quiet->Download("absent.7z", Target()), E_FAIL);

    debug.clear();
    DownloadRecorder recorder;
    auto downloader = Downloader(&recorder);
    downloader->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());
    const std::string nowhere = dir / "no-such-folder/plugin.7z";
    EXPECT_EQ(downloader->Download("plugin.7z", nowhere), E_FAIL);
    EXPECT_NE(debug.find("Failed to create file: " + nowhere + "\n"), std::string::npos);
    // The last event begins with "start", so the target file is created after OnStart and the
    // failure to create it stops the download there.
    EXPECT_EQ(recorder.events.back().rfind("start", 0), 0u);
}

// Ends the transfer (as a cut connection or a closed program would) once
// `fraction` of the object has arrived.
class CutAt : public provision::IR2DownloadCallBack {
  public:
    // fraction is the share of the total after which OnProgress asks to stop.
    explicit CutAt(double fraction) : fraction_(fraction) {}
    int OnStatus(int, provision::DownloadUser) override { return 0; }
    int OnStart(const std::string&, std::uint32_t, provision::DownloadUser) override { return 0; }
    int OnProgress(int, int, std::uint32_t done, std::uint32_t total,
                   provision::DownloadUser) override {
        // A non-zero return ends the transfer. With 0.6 it trips once done reaches 0.6 * 3,145,745
        // = 1,887,447 bytes.
        return static_cast<double>(done) >= fraction_ * total ? 1 : 0;
    }
    int OnFinish(provision::DownloadUser) override { return 0; }

  private:
    double fraction_;
};

// A download cut at 60 % continues from there with a byte range, also from a
// new client and a reopened file (the program started again), and fetches
// well under one and a half times the object in all.
TEST_F(R2DownloaderTest, ACutDownloadContinuesWhereItStopped) {
    const auto store = StartStore();
    const std::string partial_path = dir / "out/plugin.7z.part";
    std::uint64_t fetched = 0;
    {
        // Open holds the partial file for writing until `partial` is destroyed. The enclosing
        // block ends that hold, so the reopen below succeeds.
        auto partial = provision::PartialFile::Open(partial_path);
        ASSERT_TRUE(partial);
        // A second writer is kept out while the first holds the file.
        EXPECT_FALSE(provision::PartialFile::Open(partial_path));
        CutAt cut(0.6);
        auto downloader = Downloader(&cut);
        downloader->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());
        EXPECT_EQ(downloader->DownloadResuming("plugin.7z", *partial), E_FAIL);
        // bytes_received counts what this client fetched. The total across both clients bounds how
        // much was fetched again.
        fetched += downloader->bytes_received();
    }
    const auto kept = fs::file_size(partial_path);
    // The cut comes only after done passes 60 %, so at least that much was kept and the object is
    // still incomplete.
    EXPECT_GE(kept, object.size() * 6 / 10);
    EXPECT_LT(kept, object.size());
    EXPECT_EQ(PermissionBits(partial_path), 0600u);

    // A new client and a freshly opened file stand for a restart of the program.
    auto partial = provision::PartialFile::Open(partial_path);
    ASSERT_TRUE(partial);
    DownloadRecorder recorder;
    auto downloader = Downloader(&recorder);
    downloader->SetConfig("acct", kAccessKey, kSecretKey, kBucket, store->Url());
    ASSERT_EQ(downloader->DownloadResuming("plugin.7z", *partial), S_OK) << debug;
    fetched += downloader->bytes_received();
    EXPECT_EQ(ReadFile(partial_path), object);
    // 3,145,745 * 3 / 2 = 4,718,617. Fetching the whole object again after the cut would need at
    // least 1,887,447 + 3,145,745 = 5,033,192 bytes.
    EXPECT_LT(fetched, object.size() * 3 / 2);
    // A 206 shows the peer served a byte range rather than the whole object.
    EXPECT_TRUE(store->WaitForLine("GET /bundles/plugin.7z 206"));
    ASSERT_FALSE(recorder.progress.empty());
    // The first report of the resumed run already counts the kept bytes.
    EXPECT_GE(recorder.progress.front().done, kept);  // the bar goes on from where it was

    // A file longer than the object is not its beginning: it starts over.
    WriteFile(dir / "out/other.part", object + "tail");
    auto longer = provision::PartialFile::Open(dir / "out/other.part");
    ASSERT_TRUE(longer);
    ASSERT_EQ(downloader->DownloadResuming("plugin.7z", *longer), S_OK) << debug;
    EXPECT_EQ(ReadFile(dir / "out/other.part"), object);
}

}  // namespace
}  // namespace lumbra::test
