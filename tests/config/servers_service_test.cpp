// The programs' clients against the real servers service (server/main.js),
// configured with the secrets of the shipped deployment settings: the
// start-up fetch deciphers the answer with the program's own key, the
// credentials it delivers open the object store, and the catalog the update
// server hands out becomes cd.dat with the Demo provider in it.

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_context.h"
#include "app/deployment_settings.h"
#include "config/model_config.h"
#include "config/server_config_fetch.h"
#include "provision/catalog_trust.h"
#include "provision/download_callback.h"
#include "provision/file_downloader.h"
#include "provision/r2_downloader.h"
#include "support/loopback_peer.h"
#include "support/net_test_support.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using config::CModelConfig;
using config::ModelStore;
using provision::E_FAIL;
using provision::S_OK;

// These are the credentials the service hands out. The first test compares the stored values with
// them, and the second signs requests with them.
constexpr char kAccountId[] = "acct-service";
constexpr char kAccessKey[] = "AKSERVICETEST";
constexpr char kSecretKey[] = "a-secret-of-more-than-one-block-0123456789";
constexpr char kBucket[] = "lumbra-bundles";

void WriteBytes(const fs::path& file, const std::string& bytes) {
    // Missing parent folders are created first. The stream is binary, so the bytes are written as
    // given.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The whole file is read through stream iterators. A file that cannot be opened gives an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The provider of the store's catalog named `name`, or null.
const config::ProviderInfo* Provider(const ModelStore& store, const std::string& name) {
    // The first provider whose name matches is returned. The map index is ignored, so the search
    // walks every provider.
    for (const auto& [index, provider] : store.providers) {
        if (provider.name == name) {
            return &provider;
        }
    }
    return nullptr;
}

class ServersServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The service gets its secrets from the deployment settings the built program ships, so
        // the fetch signs and deciphers with the same values the program uses.
        deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
        // This 300000-byte bundle is served from served/bundles, and every download of plugin.7z
        // is compared with it byte for byte.
        bundle = PatternBytes(300000);
        WriteBytes(dir / "served/bundles/plugin.7z", bundle);
        fs::create_directories(dir / "served/catalog");
        // The shipped catalog source is served as cd.dat for the update role.
        fs::copy_file(SOURCE_ROOT "/resources/catalog/catalog.ini", dir / "served/catalog/cd.dat");
        fs::create_directories(dir / "data");

        // The service shares the program's secrets, and hands out
        // object-store credentials of its own.
        Json::Value service;
        service["dataFolder"] = dir / "served";
        // Every role is configured with port 0. The tests reach peers through Url() and port()
        // rather than through fixed numbers.
        service["configPage"]["port"] = 0;
        service["configPage"]["path"] = "/api/config";
        service["configPage"]["signSuffix"] = deployment.config_sign_suffix.reveal();
        service["configPage"]["credentialKey"] = deployment.credential_key.reveal();
        service["objectStore"]["port"] = 0;
        service["objectStore"]["accountId"] = kAccountId;
        service["objectStore"]["accessKey"] = kAccessKey;
        service["objectStore"]["secretKey"] = kSecretKey;
        service["objectStore"]["bucket"] = kBucket;
        service["downloadServer"]["port"] = 0;
        service["updateServer"]["port"] = 0;
        service["updateServer"]["publicKey"] = deployment.update_public_key;
        WriteBytes(dir / "service.json", Json::writeString(Json::StreamWriterBuilder(), service));

        context.program_folder = DIST_DIR;
        context.data_folder = dir / "data";
        context.language_code = 1033;
        context.version_number = 1000;
        context.deployment = deployment;
    }

    // One role of the service on a port of its own.
    std::unique_ptr<LoopbackPeer> Start(const std::string& role) {
        // Each call runs server/main.js as a separate process for one role. All roles read the
        // same service.json.
        return std::make_unique<LoopbackPeer>(
            "server/main.js", std::vector<std::string>{"--config", dir / "service.json", "--role",
                                                       role, "--port", "0"});
    }

    bool Fetch(CModelConfig& store, const LoopbackPeer& config_page) {
        // The config page address is written into context.deployment before each fetch, replacing
        // whatever deployment.ini named. The fetch is given a default notice.
        context.deployment.config_page = config_page.Url("/api/config");
        return config::FetchServerConfig(context, store, config::NetworkLostNotice{});
    }

    TempDir dir;
    app::DeploymentSettings deployment;
    app::AppContext context;
    std::string bundle;
};

TEST_F(ServersServiceTest, AnswerDeciphersWithTheProgramsKeyAndTheCatalogHoldsTheDemo) {
    const auto config_page = Start("config");
    // A gateway file an earlier version wrote with the Demo's key in clear.
    fs::create_directories(dir / "data/.kestrune");
    // This file is written before the fetch so that the check below can see the key in clear
    // replaced by the ${DEMO_API_KEY} reference.
    WriteFile(dir / "data/.kestrune/kestrune.json",
              R"({"models": {"providers": {"demo": {"apiKey": "sk-left-in-clear"}}}})");
    CModelConfig store;
    store.LoadSettings(context);

    ASSERT_TRUE(Fetch(store, *config_page));
    const std::string gateway_file = ReadFile(dir / "data/.kestrune/kestrune.json");
    EXPECT_EQ(gateway_file.find("sk-left-in-clear"), std::string::npos) << gateway_file;
    EXPECT_NE(gateway_file.find("\"${DEMO_API_KEY}\""), std::string::npos) << gateway_file;
    // No keyring answers here: the start found the private file.
    store.Locked([](const ModelStore& s) {
        // An ASSERT inside the lambda returns only from the lambda, so a null secrets pointer
        // skips the next check and the test goes on.
        ASSERT_NE(s.secrets, nullptr);
        EXPECT_EQ(s.secrets->place(), app::SecretPlace::kPrivateFile);
    });

    // The service logs each request. Waiting for this line confirms that it answered 200 and
    // accepted the request's signature.
    EXPECT_TRUE(config_page->WaitForLine("config GET /api/config 200 signature-ok"));
    store.Locked([](ModelStore& s) {
        EXPECT_EQ(s.account_id, kAccountId);
        EXPECT_EQ(s.access_key, kAccessKey);
        EXPECT_EQ(s.secret_key, kSecretKey);
        EXPECT_EQ(s.bucket, kBucket);
        EXPECT_TRUE(s.loaded);
        const config::ProviderInfo* demo = Provider(s, "demo");
        ASSERT_NE(demo, nullptr);
        // The Demo provider's address is the catalog's own value, not a port bound by any peer of
        // this test.
        EXPECT_EQ(demo->base_url, "http://127.0.0.1:18904/demo/v1");
    });
    // The service's log never carries the credentials it hands out.
    for (const std::string& line : config_page->Lines()) {
        EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
        EXPECT_EQ(line.find("&s="), std::string::npos) << line;
    }
}

TEST_F(ServersServiceTest, DeliveredCredentialsOpenTheStoreAndNoOtherSecretDoes) {
    const auto config_page = Start("config");
    const auto object_store = Start("store");
    CModelConfig store;
    store.LoadSettings(context);
    ASSERT_TRUE(Fetch(store, *config_page));
    // The four values are copied out under the lock as a tuple, so the downloads below run without
    // holding it.
    const auto [account, access, secret, bucket] = store.Locked([](ModelStore& s) {
        return std::make_tuple(s.account_id, s.access_key, s.secret_key, s.bucket);
    });
    // The endpoint is the local store peer's port. The delivered account id is still passed to
    // SetConfig alongside it.
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(object_store->port());

    provision::CR2Downloader downloader(nullptr, 0, [](std::string_view) {});
    downloader.SetConfig(account, access, secret, bucket, endpoint);
    // S_OK, the identical bytes and the bucket path in the store's log together show that the
    // delivered credentials were accepted.
    ASSERT_EQ(downloader.Download("plugin.7z", dir / "data/plugin.7z"), S_OK);
    EXPECT_EQ(ReadBytes(dir / "data/plugin.7z"), bundle);
    EXPECT_TRUE(object_store->WaitForLine("store GET /lumbra-bundles/plugin.7z 200"));

    provision::CR2Downloader wrong(nullptr, 0, [](std::string_view) {});
    // Appending one character to the secret must break the signature. The store answers 403
    // SignatureDoesNotMatch, Download returns E_FAIL, and no file is left behind.
    wrong.SetConfig(account, access, std::string(secret) + "x", bucket, endpoint);
    EXPECT_EQ(wrong.Download("plugin.7z", dir / "data/again.7z"), E_FAIL);
    EXPECT_TRUE(object_store->WaitForLine("403 SignatureDoesNotMatch"));
    EXPECT_FALSE(fs::exists(dir / "data/again.7z"));
}

TEST_F(ServersServiceTest, CatalogAndBundlesComeOverPlainHttp) {
    const auto update = Start("update");
    const auto download = Start("download");
    provision::CFileDownloader downloader(0, nullptr);

    // The update role serves the catalog at /kr/cd.cab. It is saved as data/cd.dat, replacing any
    // existing file.
    ASSERT_EQ(downloader.DownloadFile(update->Url("/kr/cd.cab"), dir / "data/cd.dat",
                                      provision::CreationDisposition::CreateAlways),
              S_OK);
    ASSERT_EQ(
        downloader.DownloadFile(download->Url("/onlineinst/kr/plugin.7z"), dir / "data/plugin.7z",
                                provision::CreationDisposition::CreateAlways),
        S_OK);
    EXPECT_EQ(ReadBytes(dir / "data/plugin.7z"), bundle);
    // A bundle that the download role does not have must fail with E_FAIL.
    EXPECT_EQ(
        downloader.DownloadFile(download->Url("/onlineinst/kr/absent.7z"), dir / "data/absent.7z",
                                provision::CreationDisposition::CreateAlways),
        E_FAIL);

    // With no program catalog to fall back on, the catalog is the downloaded
    // cd.dat, once a signed manifest lists it as a refresh would.
    fs::create_directories(dir / "empty-program");
    // With an empty program folder, data/cd.dat is the only catalog left to load.
    context.program_folder = dir / "empty-program";
    // The trusted key is switched to the fixture's, and IsTrustedCatalog becomes the check. The
    // manifest that KeepSignedCatalogManifest writes is then accepted, and the downloaded cd.dat
    // is used.
    context.deployment.update_public_key = SigningKey::Fixture().PublicKeyBase64();
    context.catalog_check = provision::IsTrustedCatalog;
    KeepSignedCatalogManifest(dir / "data");
    CModelConfig store;
    store.LoadSettings(context);
    store.LoadCatalog(context);
    store.Locked([](ModelStore& s) {
        const config::ProviderInfo* demo = Provider(s, "demo");
        ASSERT_NE(demo, nullptr);
        // The served catalog gives the Demo provider exactly one model, demo-echo, using the
        // openai-completions API.
        ASSERT_EQ(demo->models.size(), 1u);
        EXPECT_EQ(demo->models.at(0).id, "demo-echo");
        EXPECT_EQ(demo->api, "openai-completions");
    });
}

}  // namespace
}  // namespace lumbra::test
