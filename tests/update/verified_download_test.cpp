// Downloaded code counts only when its detached signature verifies against
// the update key: a setup program with one byte changed, one signed with
// another key, or one whose signature is missing or malformed is deleted and
// never started. A verified one that is the setup of its release is started
// as a program, with its arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "provision/base64.h"
#include "provision/code_signature.h"
#include "provision/download_callback.h"
#include "release_server.h"
#include "signing_key.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "update/setup_launch.h"
#include "update/verified_download.h"

namespace lumbra::update {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::SigningKey;

// The setup's place under the release root; the download URL, the published file and its ".sig"
// all derive from it.
constexpr char kSetupPath[] = "/kr/update/LumbraKestruneSetup.exe";

// A setup program that, when it runs, writes its arguments beside itself.
constexpr char kSetupScript[] = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.ran\"\n";

// Polls `done` every 20 ms and returns true as soon as it holds, or false once `max_ms` has passed
// without it; the started setup runs on its own, so its output file has to be waited for.
bool WaitFor(const std::function<bool()>& done, int max_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class VerifiedDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "release/kr/update");
        fs::create_directories(dir / "data");
    }

    // The earlier ".sig" is removed first, so a case without a signature never inherits the
    // previous case's file; an empty string still writes an empty signature file, which differs
    // from none.
    void Publish(const std::string& bytes, const std::optional<std::string>& signature) {
        test::WriteFile(dir / ("release" + std::string(kSetupPath)), bytes);
        const std::string sig = dir / ("release" + std::string(kSetupPath) + ".sig");
        fs::remove(sig);
        if (signature) {
            test::WriteFile(sig, *signature);
        }
    }

    // Fetches the published setup into `target`, checked against the trusted key; the tests expect
    // provision::S_OK or provision::E_FAIL.
    std::int32_t Download() {
        return DownloadVerifiedFile(server.Url() + kSetupPath, target, trusted.PublicKeyBase64(),
                                    nullptr, 0);
    }

    // The release that lists the downloaded setup, kept beside it.
    void KeepReleaseOfTheDownload() {
        test::ManifestWriter manifest(1);
        manifest.AddFile("LumbraKestruneSetup.exe", target, "1.0.6.0");
        manifest.WriteTo(dir / "manifest", trusted);
        fs::copy_file(dir / "manifest/release.json", KeptReleasePath(target));
        fs::copy_file(dir / "manifest/release.json.sig", KeptReleasePath(target) + ".sig");
    }

    // Checks `target` against the kept release under this trust and starts it with `arguments`;
    // the result says whether it was started.
    bool Start(const std::vector<std::string>& arguments) {
        const ReleaseTrust trust{server.Url(), trusted.PublicKeyBase64(),
                                 platform::RegistryStore(dir / "registry.ini")};
        return StartSetupProgram(target, trust, "1.0.5.0", arguments);
    }

    // Covers the file and its signature, their ".upd" download forms, and the kept release with
    // its signature.
    void ExpectNothingLeft() {
        for (const std::string& path :
             {target, target + ".upd", target + ".sig", target + ".sig.upd",
              KeptReleasePath(target), KeptReleasePath(target) + ".sig"}) {
            EXPECT_FALSE(fs::exists(path)) << path;
        }
    }

    test::TempDir dir;
    test::ReleaseServer server{dir / "release"};
    SigningKey trusted = SigningKey::Fixture();
    std::string target = dir / "data/LumbraKestruneSetup.exe";
};

TEST_F(VerifiedDownloadTest, RefusedSetupProgramsAreDeletedAndNeverStarted) {
    const std::string setup = kSetupScript;
    std::string changed = setup;
    // Changes one byte and keeps the length, while the signature is still made over the unchanged
    // script.
    changed[changed.size() - 2] ^= 0x01;
    const SigningKey other = SigningKey::Fresh();
    struct Refused {
        const char* name;
        std::string bytes;
        std::optional<std::string> signature;
    };
    // The short signature drops the last of the 64 bytes that `Sign` returns here, and the
    // signature of the empty file is valid but covers other bytes.
    const Refused cases[] = {
        {"one byte changed", changed, trusted.Sign(setup)},
        {"signed with another key", setup, other.Sign(setup)},
        {"no signature", setup, std::nullopt},
        {"an empty signature", setup, std::string()},
        {"a signature one byte short", setup, trusted.Sign(setup).substr(0, 63)},
        {"a signature that is text", setup, std::string("not a signature at all\n")},
        {"a signature of the empty file", setup, trusted.Sign("")},
    };
    // Every case reuses the same target, so ExpectNothingLeft also shows that no refused case
    // leaves a file behind for the next one.
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(c.bytes, c.signature);
        EXPECT_EQ(Download(), provision::E_FAIL);
        ExpectNothingLeft();
        EXPECT_FALSE(Start({}));
        EXPECT_FALSE(fs::exists(target + ".ran"));
    }
}

TEST_F(VerifiedDownloadTest, VerifiedSetupProgramStartsAsAProgramWithItsArguments) {
    Publish(kSetupScript, trusted.Sign(kSetupScript));
    ASSERT_EQ(Download(), provision::S_OK);
    EXPECT_EQ(ReadFile(target), kSetupScript);
    // A successful download keeps the signature beside the file and leaves no ".upd" file.
    EXPECT_EQ(ReadFile(target + ".sig"), trusted.Sign(kSetupScript));
    EXPECT_FALSE(fs::exists(target + ".upd"));

    KeepReleaseOfTheDownload();
    // The argument with a space must arrive as one argument, which the script's one-per-line
    // output shows.
    ASSERT_TRUE(Start({"--replace", "/opt/x y"}));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(target + ".ran") == "--replace\n/opt/x y\n"; }));
    // The started setup must have been made executable by its owner.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(VerifiedDownloadTest, SignatureAsBase64TextIsAccepted) {
    // Base64 text with whitespace around it is read as the same signature.
    Publish(kSetupScript, "  " + provision::EncodeBase64(trusted.Sign(kSetupScript)) + "\n");
    EXPECT_EQ(Download(), provision::S_OK);
}

TEST_F(VerifiedDownloadTest, SetupChangedAfterItsDownloadIsDeletedInsteadOfStarted) {
    Publish(kSetupScript, trusted.Sign(kSetupScript));
    ASSERT_EQ(Download(), provision::S_OK);
    KeepReleaseOfTheDownload();
    // The kept release still names the downloaded bytes, so the extra line makes the file fail its
    // check at start time.
    test::WriteFile(target, std::string(kSetupScript) + "echo more\n");

    EXPECT_FALSE(Start({}));
    ExpectNothingLeft();
    // Gives a wrongly started script time to write its ".ran" file before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(target + ".ran"));
}

TEST_F(VerifiedDownloadTest, KeyOtherThanThirtyTwoBytesVerifiesNothing) {
    Publish(kSetupScript, trusted.Sign(kSetupScript));
    ASSERT_EQ(Download(), provision::S_OK);
    const auto signature = provision::ParseSignatureFile(ReadFile(target + ".sig"));
    ASSERT_TRUE(signature);
    // Keys that are empty, too short, not Base64, or the trusted key with bytes appended.
    for (const std::string& key : {std::string(), std::string("AAAA"), std::string("not base64!"),
                                   trusted.PublicKeyBase64() + "AAAA"}) {
        EXPECT_FALSE(provision::VerifyFileSignature(target, *signature, key)) << key;
    }
    // The same signature verifies under the trusted key, so each refusal above comes from the key
    // alone.
    EXPECT_TRUE(provision::VerifyFileSignature(target, *signature, trusted.PublicKeyBase64()));
}

}  // namespace
}  // namespace lumbra::update
