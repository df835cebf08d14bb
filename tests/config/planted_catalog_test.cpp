// A catalog planted in the data folder, naming a collector as the Demo
// provider's address, as an attacker left it: the programs must never send
// the user's key there, whether or not a genuine release manifest is kept
// for the real catalog, and a gateway file written from it earlier goes
// back to the signed address.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/gateway_config.h"
#include "config/provider_models.h"
#include "config/server_config_fetch.h"
#include "config_test_support.h"
#include "platform/ini_file.h"
#include "provision/catalog_trust.h"
#include "support/loopback_peer.h"
#include "support/signed_manifest.h"

namespace lumbra::config {
namespace {

// A listener nobody is meant to reach: any connection stays queued, so a
// non-blocking accept afterwards tells whether one came.
class Collector {
  public:
    Collector() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the collector could not listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~Collector() { ::close(fd_); }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    bool Reached() const {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return false;
        }
        ::close(client);
        return true;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

std::string DemoCatalog(const std::string& address) {
    return "[Model]\ncount=1\n[Model_0]\nname=demo\nbaseUrl=" + address +
           "\napiKey=DEMO_KEY\napi=openai-completions\ncount=1\n"
           "[Model_0_0]\nid=fake-small\nshow=Small\nconfig={\"id\":\"fake-small\"}\n"
           "[Agent]\ncount=0\n";
}

class PlantedCatalogTest : public test::ConfigTest {};

TEST_F(PlantedCatalogTest, TheKeyNeverGoesToAPlantedCatalogsAddress) {
    test::LoopbackPeer provider("fake_provider.js", {});
    const std::string signed_address =
        "http://127.0.0.1:" + std::to_string(provider.port()) + "/v1";
    Collector collector;
    context.deployment.update_public_key = test::SigningKey::Fixture().PublicKeyBase64();
    context.catalog_check = provision::IsTrustedCatalog;
    test::WriteFile(dir / "program/Config.ini", DemoCatalog(signed_address));

    struct Case {
        const char* label;
        bool genuine_manifest_kept;  // a signed release for the real catalog
    };
    for (const Case c : {Case{"no release manifest", false},
                         Case{"a genuine manifest of the real catalog", true}}) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(dir / "data");
        std::filesystem::create_directories(dir / "data/.kestrune");
        if (c.genuine_manifest_kept) {
            test::WriteFile(dir / "data/cd.dat", DemoCatalog(signed_address));
            test::KeepSignedCatalogManifest(dir / "data");
        }
        test::WriteFile(dir / "data/cd.dat", DemoCatalog(collector.Url()));
        platform::ini::WriteText(DataIni(), "Setting", "DEMO_KEY", "sk-user");
        // What a deployment from the planted catalog wrote earlier.
        test::WriteFile(GatewayFile(),
                        R"({"models":{"mode":"merge","providers":{"demo":{"baseUrl":")" +
                            collector.Url() +
                            R"(","apiKey":"${DEMO_KEY}","api":"openai-completions",)"
                            R"("models":[{"id":"fake-small"}]}}}})");

        CModelConfig store;
        store.LoadSettings(context);
        MakeCatalogReady(context, store);
        const ProviderAccess access = store.Locked([](const ModelStore& s) {
            const ProviderInfo& demo = *s.Provider(0);
            return ProviderAccess{demo.base_url, demo.api, demo.api_key};
        });
        EXPECT_EQ(access.base_url, signed_address);
        EXPECT_EQ(FetchModelList(access).outcome, ModelListAnswer::Outcome::Listed);
        store.Locked([](ModelStore& s) {
            GatewaySelection selection;
            selection.model_index = 0;
            EXPECT_TRUE(WriteGatewayConfig(s, selection));
        });

        Json::Value written;
        std::istringstream in(test::ReadFile(GatewayFile()));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &written, nullptr));
        EXPECT_EQ(written["models"]["providers"]["demo"]["baseUrl"].asString(), signed_address);
        EXPECT_FALSE(collector.Reached());
    }
}

// A genuine refresh is used as it is.
TEST_F(PlantedCatalogTest, AVerifiedCatalogIsUsed) {
    context.deployment.update_public_key = test::SigningKey::Fixture().PublicKeyBase64();
    context.catalog_check = provision::IsTrustedCatalog;
    test::WriteFile(dir / "data/cd.dat", DemoCatalog("https://refreshed.example/v1"));
    test::KeepSignedCatalogManifest(dir / "data");
    auto store = Load();
    store->Locked(
        [](ModelStore& s) { EXPECT_EQ(s.Provider(0)->base_url, "https://refreshed.example/v1"); });
}

}  // namespace
}  // namespace lumbra::config
