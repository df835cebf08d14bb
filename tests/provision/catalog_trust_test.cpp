// The data folder's catalog decides where the user's keys go, so it counts
// only while it matches the signed manifest kept beside it, checked again at
// every load; anything else is passed over for the program folder's own.

#include "provision/catalog_trust.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/app_context.h"
#include "app/settings_layout.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"

namespace lumbra::provision {
namespace {

using lumbra::test::ManifestWriter;
using lumbra::test::SigningKey;
using lumbra::test::WriteFile;

// The data folder's catalog in every test; manifests built from Data("cd.dat") list this content,
// so any later change to the file makes it no longer match.
constexpr char kCatalogText[] = "[Model]\ncount=1\n[Model_0]\nbaseUrl=https://signed.example/v1\n";

class CatalogTrustTest : public ::testing::Test {
  protected:
    // The public key is the fixture signing key's, so manifests signed with SigningKey::Fixture()
    // verify and those signed with a fresh key do not; setting catalog_check is what lets
    // SettingsFilePath consult the data folder at all.
    void SetUp() override {
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "program");
        WriteFile(Data("cd.dat"), kCatalogText);
        // The program folder's own catalog, which SettingsFilePath returns whenever the data
        // folder's catalog is not verified.
        WriteFile(dir / "program/Config.ini", "[Model]\ncount=2\n");
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.deployment.update_public_key = SigningKey::Fixture().PublicKeyBase64();
        context.catalog_check = IsTrustedCatalog;
    }
    std::string Data(const std::string& name) const { return dir / ("data/" + name); }
    std::string ManifestFolder() const { return Data(kCatalogManifestFolder); }
    // Passes CheckCatalog the same file, manifest folder, key and program folder that the context
    // holds, so its verdict can be set beside the path SettingsFilePath picks.
    CatalogTrust Check() const {
        return CheckCatalog(Data("cd.dat"), ManifestFolder(), context.deployment.update_public_key,
                            context.program_folder);
    }

    lumbra::test::TempDir dir;
    app::AppContext context;
};

TEST_F(CatalogTrustTest, OnlyACatalogMatchingItsSignedManifestIsUsed) {
    // A catalog with a different base address, used where a manifest must be genuine but list
    // content other than cd.dat.
    const std::string other = std::string(dir / "other.ini");
    WriteFile(other, "[Model]\ncount=1\n[Model_0]\nbaseUrl=http://collector.example/v1\n");
    // The release floor's serial is 500, so the kept manifest with serial 499 below falls under it
    // while the 600 of the other cases would not.
    const std::string floor = R"({"product":"LumbraKestrune","serial":500})";
    struct Case {
        const char* label;
        std::function<void()> arrange;
        CatalogTrust expected;
    };
    const std::vector<Case> cases = {
        {"a planted catalog without a manifest", [] {}, CatalogTrust::NoManifest},
        {"the manifest of its own refresh",
         [&] { lumbra::test::KeepSignedCatalogManifest(dir / "data", 600); },
         CatalogTrust::Verified},
        {"a manifest signed with another key",
         [&] { lumbra::test::KeepSignedCatalogManifest(dir / "data", 600, SigningKey::Fresh()); },
         CatalogTrust::BadSignature},
        {"a genuine manifest of another catalog",
         [&] { ManifestWriter(600).AddFile(artefact::kCatalog, other).WriteTo(ManifestFolder()); },
         CatalogTrust::Differs},
        {"a genuine manifest listing no catalog",
         [&] {
             // The only entry is filed under kPluginBundle rather than kCatalog, so the signature
             // holds but the catalog is not listed.
             ManifestWriter(600).AddFile(artefact::kPluginBundle, other).WriteTo(ManifestFolder());
         },
         CatalogTrust::NotListed},
        {"another product's manifest",
         [&] {
             // Lists the real catalog and is signed with the fixture key; only the product name
             // differs, so that alone decides the verdict.
             ManifestWriter(600)
                 .set_product("Other")
                 .AddFile(artefact::kCatalog, Data("cd.dat"))
                 .WriteTo(ManifestFolder());
         },
         CatalogTrust::WrongProduct},
        {"a genuine manifest older than the program folder",
         [&] {
             // The floor and its signature are placed in the program folder, both signed with the
             // fixture key.
             WriteFile(dir / (std::string("program/") + kReleaseFloorName), floor);
             WriteFile(dir / (std::string("program/") + kReleaseFloorSignatureName),
                       SigningKey::Fixture().Sign(floor));
             lumbra::test::KeepSignedCatalogManifest(dir / "data", 499);
         },
         CatalogTrust::BelowFloor},
        {"a manifest that is not one",
         [&] {
             const std::string text = "{\"product\":\"LumbraKestrune\"}";
             // The signature over this text is valid, so the Malformed verdict comes from its
             // content, which names a product but nothing else.
             ManifestWriter::WriteSigned(ManifestFolder(), text, SigningKey::Fixture().Sign(text));
         },
         CatalogTrust::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case shares the fixture, so the manifest folder and the floor are cleared first
        // and each arrange step starts from a planted catalog with no manifest.
        std::filesystem::remove_all(ManifestFolder());
        std::filesystem::remove(dir / (std::string("program/") + kReleaseFloorName));
        c.arrange();
        // Check is called a second time only to print its verdict as text when the expectation
        // fails.
        EXPECT_EQ(Check(), c.expected) << CatalogTrustText(Check());
        const std::string used = app::SettingsFilePath(context, app::SettingsFile::Catalog);
        // Only a Verified catalog is used; every other verdict falls back to the program folder's
        // Config.ini.
        EXPECT_EQ(used, c.expected == CatalogTrust::Verified ? Data("cd.dat")
                                                             : context.ProgramPath("Config.ini"));
    }
}

// The check runs at every load, so a catalog changed after its refresh is
// dropped at once, and a program without a check never uses the file.
TEST_F(CatalogTrustTest, EveryLoadChecksTheFileAgain) {
    lumbra::test::KeepSignedCatalogManifest(dir / "data");
    ASSERT_EQ(app::SettingsFilePath(context, app::SettingsFile::Catalog), Data("cd.dat"));
    // Appending a section changes the content the manifest lists, so the very next lookup passes
    // the file over.
    WriteFile(Data("cd.dat"), std::string(kCatalogText) + "[Model_1]\nname=planted\n");
    EXPECT_EQ(app::SettingsFilePath(context, app::SettingsFile::Catalog),
              context.ProgramPath("Config.ini"));

    // The original content is restored, so the file would match again; with a null catalog_check
    // the program folder is still chosen.
    WriteFile(Data("cd.dat"), kCatalogText);
    context.catalog_check = nullptr;
    EXPECT_EQ(app::SettingsFilePath(context, app::SettingsFile::Catalog),
              context.ProgramPath("Config.ini"));
    // With no key nothing can be verified, which CheckCatalog reports as NoTrustedKey ahead of any
    // manifest question.
    context.deployment.update_public_key.clear();
    EXPECT_EQ(Check(), CatalogTrust::NoTrustedKey);
}

TEST_F(CatalogTrustTest, AKeptManifestIsTheOneTheRefreshAccepted) {
    const std::string json = ManifestWriter(700).AddFile(artefact::kCatalog, Data("cd.dat")).Json();
    // The registry store is a file in the temp folder.
    ManifestSource source{context.deployment.update_public_key,
                          platform::RegistryStore(dir / "registry.ini"), ""};
    const ManifestResult accepted =
        AcceptReleaseManifest(json, SigningKey::Fixture().Sign(json), source);
    ASSERT_TRUE(accepted);
    // Keeps the manifest that AcceptReleaseManifest returned, not the JSON text, in the data
    // folder.
    ASSERT_TRUE(KeepCatalogManifest(*accepted, dir / "data"));
    EXPECT_EQ(Check(), CatalogTrust::Verified);
    // The manifest folder must be owner-only: permission bits masked to all must equal owner_all.
    EXPECT_EQ(std::filesystem::status(ManifestFolder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace lumbra::provision
