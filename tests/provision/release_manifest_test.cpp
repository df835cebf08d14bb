// The signed release manifest as the programs accept it: the signature under
// the trusted key, the product, the serial that never goes back, and files
// compared with their entries. Manifests come from the test helper, from
// the release tool the maker uses, and through the real update server.

#include "provision/release_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/settings_layout.h"
#include "platform/process.h"
#include "support/loopback_peer.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"

namespace lumbra::provision {
namespace {

namespace fs = std::filesystem;
using lumbra::test::ManifestWriter;
using lumbra::test::ReadFile;
using lumbra::test::SigningKey;
using lumbra::test::WriteFile;

// Drives AcceptReleaseManifest, ReadReleaseManifest, FetchReleaseManifest and CheckArtefactFile
// with manifests that are signed by the fixture key and built over two files written in SetUp.
// Every acceptance goes through a ManifestSource that holds the trusted public key, a registry
// file in the temporary folder and an optional program folder. An accepted manifest writes its
// serial into that registry, and later calls compare against it. Tests that chain calls therefore
// depend on their order. A result is either the product, serial, version and file entries, or a
// ManifestFailure reason. Files are checked against an entry by size and then by SHA-256 digest.
class ReleaseManifestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bundle is 5000 bytes, so its entry's size is 5000. The tamper cases find that size
        // through the text ": 5000".
        WriteFile(dir / "bundle.7z", std::string(5000, 'b'));
        WriteFile(dir / "catalog.ini", "[Model]\ncount=1\n");
    }

    // The empty third member means no program folder, so no release floor applies.
    ManifestSource Source() {
        return {SigningKey::Fixture().PublicKeyBase64(),
                platform::RegistryStore(dir / "registry.ini"), ""};
    }
    // The serial is stored as text under the product key. nullopt means no manifest was ever
    // accepted.
    std::optional<std::string> RecordedSerial() {
        return platform::RegistryStore(dir / "registry.ini")
            .ReadText(app::registry::kProductKey, kReleaseSerialValue);
    }
    // A manifest of the two files, signed with the test key.
    ManifestWriter Release(std::uint64_t serial) {
        ManifestWriter writer(serial);
        writer.AddFile(artefact::kPluginBundle, dir / "bundle.7z", "1.0.5.0")
            .AddFile(artefact::kCatalog, dir / "catalog.ini", "1.0.5.0")
            .set_version("1.0.5.0");
        return writer;
    }
    ManifestResult Accept(const std::string& json, const std::string& signature) {
        // A new source is built for each call, but every source uses the same registry file, so a
        // recorded serial carries over between calls.
        ManifestSource source = Source();
        return AcceptReleaseManifest(json, signature, source);
    }

    lumbra::test::TempDir dir;
};

TEST_F(ReleaseManifestTest, AGenuineManifestIsAcceptedAndItsSerialRecorded) {
    // The serial 1760000000 is recorded as the text "1760000000".
    const std::string json = Release(1760000000).Json();
    const ManifestResult result = Accept(json, SigningKey::Fixture().Sign(json));

    ASSERT_TRUE(result);
    EXPECT_EQ(result->product, "LumbraKestrune");
    EXPECT_EQ(result->serial, 1760000000u);
    EXPECT_EQ(result->version, "1.0.5.0");
    // The bundle added as kPluginBundle is found under the name "plugin.7z", with the size and
    // digest of bundle.7z.
    const ArtefactEntry* bundle = result->Find("plugin.7z");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->size, 5000u);
    EXPECT_EQ(bundle->sha256, *FileSha256(dir / "bundle.7z"));
    EXPECT_EQ(bundle->version, "1.0.5.0");
    EXPECT_EQ(result->Find("Edge.7z"), nullptr);
    EXPECT_EQ(RecordedSerial(), "1760000000");
}

// Every way a manifest can fail is refused with its own reason, and none of
// them records its serial.
TEST_F(ReleaseManifestTest, WhatIsNotTheMakersManifestIsRefusedAndRecordsNothing) {
    const SigningKey maker = SigningKey::Fixture();
    const std::string genuine = Release(50).Json();
    // The helper fails if the text is missing, so a replacement that matched nothing cannot
    // quietly leave a genuine manifest in place.
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* label;
        std::string json;
        std::string signature;
        ManifestFailure failure;
    };
    const std::string digest = *FileSha256(dir / "bundle.7z");
    // The digest becomes 64 zeros but the signature still covers the genuine text, so the
    // signature no longer matches.
    const std::string changed = replace(genuine, digest, std::string(64, '0'));
    const std::string no_product = replace(genuine, "\"product\"", "\"name\"");
    // Dropping two characters leaves a 62-character digest.
    const std::string short_digest = replace(genuine, digest, digest.substr(2));
    const std::string upper_digest = replace(genuine, digest, std::string(64, 'A'));
    const std::string text_size = replace(genuine, ": 5000", ": \"5000\"");
    const std::string negative_size = replace(genuine, ": 5000", ": -5000");
    // This depends on the writer putting " : " between key and value. The replace helper fails if
    // it does not.
    const std::string fractional_serial = replace(genuine, "\"serial\" : 50", "\"serial\" : 50.5");
    const std::string bad_version = replace(genuine, "\"1.0.5.0\"", "\"1.0\"");
    const std::string other_product = ManifestWriter(50).set_product("Other").Json();
    // 5000 opening and 5000 closing brackets, 10,000 characters in all.
    const std::string nested = std::string(5000, '[') + std::string(5000, ']');
    // Apart from the first four cases, each is signed correctly over its own text. Only the
    // content check can refuse them.
    const Case cases[] = {
        {"signed with another key", genuine, SigningKey::Fresh().Sign(genuine),
         ManifestFailure::BadSignature},
        {"changed after signing", changed, maker.Sign(genuine), ManifestFailure::BadSignature},
        {"no signature at all", genuine, "", ManifestFailure::BadSignature},
        {"a signature of the wrong length", genuine, maker.Sign(genuine).substr(1),
         ManifestFailure::BadSignature},
        {"not JSON", "release 1.0.5.0", maker.Sign("release 1.0.5.0"), ManifestFailure::Malformed},
        {"no product", no_product, maker.Sign(no_product), ManifestFailure::Malformed},
        {"a short digest", short_digest, maker.Sign(short_digest), ManifestFailure::Malformed},
        {"an upper-case digest", upper_digest, maker.Sign(upper_digest),
         ManifestFailure::Malformed},
        {"a size as text", text_size, maker.Sign(text_size), ManifestFailure::Malformed},
        {"a negative size", negative_size, maker.Sign(negative_size), ManifestFailure::Malformed},
        {"a fractional serial", fractional_serial, maker.Sign(fractional_serial),
         ManifestFailure::Malformed},
        {"a version that is not a.b.c.d", bad_version, maker.Sign(bad_version),
         ManifestFailure::Malformed},
        {"another product's", other_product, maker.Sign(other_product),
         ManifestFailure::WrongProduct},
        // The JSON reader throws past its depth limit instead of failing.
        {"arrays nested past the reader's depth", nested, maker.Sign(nested),
         ManifestFailure::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ManifestResult result = Accept(c.json, c.signature);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.failure(), c.failure) << ManifestFailureText(result.failure());
        // No case is accepted, so the registry stays without a serial throughout.
        EXPECT_EQ(RecordedSerial(), std::nullopt);
    }

    // The signature file may hold the bytes as base64 text.
    const std::string base64 = EncodeBase64(maker.Sign(genuine)) + "\n";
    // Base64 text with a trailing newline is accepted in place of raw signature bytes.
    EXPECT_TRUE(Accept(genuine, base64));
}

TEST_F(ReleaseManifestTest, ABuildThatTrustsNoKeyAcceptsNothing) {
    const std::string json = Release(50).Json();
    // An empty trusted key refuses even a manifest the fixture key signed correctly.
    ManifestSource source{"", platform::RegistryStore(dir / "registry.ini"), ""};
    const ManifestResult result =
        AcceptReleaseManifest(json, SigningKey::Fixture().Sign(json), source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.failure(), ManifestFailure::NoTrustedKey);
}

// A genuinely signed but older release (a replay, a rollback) is refused
// once a newer one was seen; the same one again is fine.
TEST_F(ReleaseManifestTest, TheSerialNeverGoesBack) {
    const SigningKey maker = SigningKey::Fixture();
    const auto accept = [&](std::uint64_t serial) {
        const std::string json = Release(serial).Json();
        return Accept(json, maker.Sign(json));
    };
    struct Step {
        std::uint64_t serial;
        bool accepted;
        const char* recorded;
    };
    // Traced in order: 200 is accepted and recorded; 199 is refused; 200 again is accepted because
    // an equal serial passes; 201 raises the record; 200 and then 0 are refused.
    const Step steps[] = {
        {200, true, "200"}, {199, false, "200"}, {200, true, "200"},
        {201, true, "201"}, {200, false, "201"}, {0, false, "201"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.serial);
        const ManifestResult result = accept(step.serial);
        EXPECT_EQ(static_cast<bool>(result), step.accepted);
        if (!step.accepted) {
            EXPECT_EQ(result.failure(), ManifestFailure::Replayed);
        }
        EXPECT_EQ(RecordedSerial(), step.recorded);
    }
}

TEST_F(ReleaseManifestTest, NoManifestGoesBelowTheFloorTheProgramFolderCameWith) {
    // A user who never accepted a manifest: only the program folder's own
    // signed floor stands between a first deployment and an older release.
    const SigningKey maker = SigningKey::Fixture();
    const std::string program = dir / "program";
    std::filesystem::create_directories(program);
    const auto put_floor = [&](const std::string& json, const std::string& signature) {
        WriteFile(program + "/" + kReleaseFloorName, json);
        WriteFile(program + "/" + kReleaseFloorSignatureName, signature);
    };
    const auto accept = [&](std::uint64_t serial) {
        const std::string json = Release(serial).Json();
        ManifestSource source = Source();
        source.program_folder = program;
        // Removing the registry each time leaves the floor in the program folder as the only
        // bound.
        std::filesystem::remove(dir / "registry.ini");  // never accepted one
        return AcceptReleaseManifest(json, maker.Sign(json), source);
    };
    // The floor carries only a product and a serial. Serial 50 is refused only when the floor is
    // signed by the maker's key for this product. Any other floor is ignored rather than failing
    // the acceptance.
    const std::string floor = R"({"product":"LumbraKestrune","serial":1760000000})";
    const std::string other = R"({"product":"Another","serial":1760000000})";
    struct Case {
        const char* label;
        std::string json;
        std::string signature;
        bool older_accepted;
    };
    const Case cases[] = {
        {"the maker's floor", floor, maker.Sign(floor), false},
        {"a floor signed with another key", floor, SigningKey::Fresh().Sign(floor), true},
        {"another product's floor", other, maker.Sign(other), true},
        {"a floor without its signature", floor, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put_floor(c.json, c.signature);
        const ManifestResult older = accept(50);
        EXPECT_EQ(static_cast<bool>(older), c.older_accepted);
        if (!c.older_accepted) {
            EXPECT_EQ(older.failure(), ManifestFailure::Replayed);
        }
        // A serial equal to the floor is accepted whichever floor is present.
        EXPECT_TRUE(accept(1760000000)) << "the release the folder came with";
    }
}

TEST_F(ReleaseManifestTest, AnOfflineFolderIsCheckedLikeADownload) {
    // WriteTo writes release.json and release.json.sig into the folder, and reading it checks them
    // as a download would. Traced: 70 is accepted and recorded; 69 is Replayed; 71 under another
    // key fails BadSignature; without the .sig file the result is Unavailable; the record stays at
    // 70.
    Release(70).WriteTo(dir / "offline");
    ManifestSource source = Source();
    ASSERT_TRUE(ReadReleaseManifest(dir / "offline", source));

    Release(69).WriteTo(dir / "older");
    EXPECT_EQ(ReadReleaseManifest(dir / "older", source).failure(), ManifestFailure::Replayed);
    Release(71).WriteTo(dir / "foreign", SigningKey::Fresh());
    EXPECT_EQ(ReadReleaseManifest(dir / "foreign", source).failure(),
              ManifestFailure::BadSignature);
    fs::remove(dir / "offline/release.json.sig");
    EXPECT_EQ(ReadReleaseManifest(dir / "offline", source).failure(), ManifestFailure::Unavailable);
    EXPECT_EQ(RecordedSerial(), "70");
}

// The update server of the servers service hands the manifest out beside
// the version pages; what the release tool writes is what the programs
// accept.
TEST_F(ReleaseManifestTest, TheReleaseToolsManifestIsFetchedFromTheUpdateServer) {
    fs::create_directories(dir / "bundles");
    WriteFile(dir / "bundles/plugin.7z", std::string(3000, 'p'));
    WriteFile(dir / "bundles/Edge.7z", std::string(2000, 'e'));
    // The release tool runs under node with serial 4242 and version 2.0.0.1. It writes the signed
    // manifest and copies the catalog into the release folder.
    const auto tool = platform::StartProcess(
        "/usr/bin/env",
        {"node", SOURCE_ROOT "/tools/release/make_manifest.mjs", "--release", dir / "release",
         "--key", SOURCE_ROOT "/tests/fixtures/update_signing_key.pem", "--version", "2.0.0.1",
         "--bundles", dir / "bundles", "--catalog", dir / "catalog.ini", "--serial", "4242"});
    ASSERT_TRUE(tool);
    ASSERT_EQ(platform::WaitProcess(*tool, 30000), 0);
    // The service config points the update role at that release folder. Port 0 leaves the choice
    // of port to the server.
    WriteFile(dir / "service.json", "{\"dataFolder\": \"" + (dir / "served") +
                                        "\", \"releaseFolder\": \"" + (dir / "release") +
                                        "\", \"updateServer\": {\"port\": 0}}");
    const lumbra::test::LoopbackPeer update(
        "server/main.js", {"--config", dir / "service.json", "--role", "update", "--port", "0"});

    ManifestSource source = Source();
    const ManifestResult result = FetchReleaseManifest(update.Url(), source);
    ASSERT_TRUE(result) << ManifestFailureText(result.failure());
    EXPECT_EQ(result->serial, 4242u);
    EXPECT_EQ(result->version, "2.0.0.1");
    EXPECT_EQ(CheckArtefactFile(*result, "plugin.7z", dir / "bundles/plugin.7z"),
              ArtefactCheck::Matches);
    EXPECT_EQ(CheckArtefactFile(*result, "Edge.7z", dir / "bundles/Edge.7z"),
              ArtefactCheck::Matches);
    // The catalog the server hands out is the one the manifest names.
    EXPECT_EQ(ReadFile(dir / "release/kr/cd.cab"), ReadFile(dir / "catalog.ini"));
    // The catalog's entry is named "cd.cab", so the served copy must match that entry.
    EXPECT_EQ(CheckArtefactFile(*result, "cd.cab", dir / "release/kr/cd.cab"),
              ArtefactCheck::Matches);
    EXPECT_EQ(result->Find("plugin2.7z"), nullptr);

    // Nothing is there: nothing is accepted.
    ManifestSource none = Source();
    // Nothing answers on port 1 of the loopback address, so the fetch fails as Unavailable.
    EXPECT_EQ(FetchReleaseManifest("http://127.0.0.1:1", none).failure(),
              ManifestFailure::Unavailable);
}

TEST_F(ReleaseManifestTest, AFileMatchesOnlyItsOwnEntry) {
    const ManifestResult manifest = [&] {
        const std::string json = Release(1).Json();
        return Accept(json, SigningKey::Fixture().Sign(json));
    }();
    ASSERT_TRUE(manifest);
    // Same length with the last byte changed: the size passes and only the digest differs.
    std::string same_size = std::string(5000, 'b');
    same_size[4999] = 'c';
    WriteFile(dir / "same-size.7z", same_size);
    WriteFile(dir / "longer.7z", std::string(5001, 'b'));
    fs::create_directories(dir / "folder.7z");
    struct Case {
        const char* label;
        std::string name;
        std::string file;
        ArtefactCheck check;
    };
    const Case cases[] = {
        {"the published bytes", "plugin.7z", dir / "bundle.7z", ArtefactCheck::Matches},
        {"one byte changed", "plugin.7z", dir / "same-size.7z", ArtefactCheck::DigestDiffers},
        {"one byte more", "plugin.7z", dir / "longer.7z", ArtefactCheck::SizeDiffers},
        {"another artefact's entry", "cd.cab", dir / "bundle.7z", ArtefactCheck::SizeDiffers},
        {"a name the release does not list", "Edge.7z", dir / "bundle.7z",
         ArtefactCheck::NotListed},
        {"no file", "plugin.7z", dir / "missing.7z", ArtefactCheck::Unreadable},
        {"a folder", "plugin.7z", dir / "folder.7z", ArtefactCheck::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The check runs a second time only to print its reason as text when the expectation
        // fails.
        EXPECT_EQ(CheckArtefactFile(*manifest, c.name, c.file), c.check)
            << ArtefactCheckText(CheckArtefactFile(*manifest, c.name, c.file));
    }
}

}  // namespace
}  // namespace lumbra::provision
