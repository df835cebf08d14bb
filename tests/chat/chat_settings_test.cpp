// What Parlette reads at start-up (token, API-key table, catalog fallback)
// and the environment a gateway it starts gets.

#include "chat/chat_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "chat/gateway_start.h"
#include "gateway/apply_model_selection.h"
#include "provision/catalog_trust.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"

namespace lumbra::chat {
namespace {

namespace fs = std::filesystem;

class ChatSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "data");
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.deployment.update_public_key = test::SigningKey::Fixture().PublicKeyBase64();
        context.catalog_check = provision::IsTrustedCatalog;
    }
    std::string UserConfig() const { return dir / "data/Config.ini"; }
    // The data folder's catalog as a signed refresh leaves it.
    void WriteCatalog(const std::string& text) {
        test::WriteFile(dir / "data/cd.dat", text);
        test::KeepSignedCatalogManifest(dir / "data");
    }

    test::TempDir dir;
    app::AppContext context;
};

TEST_F(ChatSettingsTest, TheTableNamesEveryCatalogProviderWithTheStoredKeys) {
    WriteCatalog(
        "[Model]\ncount=3\n[Model_0]\napiKey=OPENAI_API_KEY\n"
        "[Model_1]\napiKey=ANTHROPIC_API_KEY\n[Model_2]\n");
    test::WriteFile(UserConfig(),
                    "[Setting]\nKrToken=tok\nOPENAI_API_KEY=sk-1\nGEMINI_API_KEY=unused\n");
    ChatSettings settings;
    settings.Load(context);
    EXPECT_EQ(settings.token(), "tok");
    const ApiKeyTable keys = settings.api_keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys.at(0).variable, "OPENAI_API_KEY");
    EXPECT_EQ(keys.at(0).value, "sk-1");
    EXPECT_EQ(keys.at(1).variable, "ANTHROPIC_API_KEY");
    EXPECT_EQ(keys.at(1).value, "");
    EXPECT_EQ(keys.at(2).variable, "");
}

TEST_F(ChatSettingsTest, CatalogCountsAndFallbacks) {
    struct Case {
        const char* name;
        const char* cd;       // null: no cd.dat
        const char* program;  // the program Config.ini
        bool cd_signed;
        std::size_t entries;
    };
    const Case cases[] = {
        {"count missing: five", "[Model]\n", nullptr, true, 5},
        {"count zero", "[Model]\ncount=0\n", nullptr, true, 0},
        {"count negative", "[Model]\ncount=-2\n", nullptr, true, 0},
        {"no cd.dat: the program Config.ini", nullptr, "[Model]\ncount=2\n", false, 2},
        {"cd.dat wins", "[Model]\ncount=1\n", "[Model]\ncount=4\n", true, 1},
        {"a planted cd.dat: the program Config.ini", "[Model]\ncount=1\n", "[Model]\ncount=4\n",
         false, 4},
        {"no catalog at all", nullptr, nullptr, false, 0},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "data/cd.dat");
        fs::remove_all(dir / (std::string("data/") + provision::kCatalogManifestFolder));
        fs::remove(dir / "program/Config.ini");
        if (c.cd != nullptr && c.cd_signed) {
            WriteCatalog(c.cd);
        } else if (c.cd != nullptr) {
            test::WriteFile(dir / "data/cd.dat", c.cd);
        }
        if (c.program != nullptr) {
            test::WriteFile(dir / "program/Config.ini", c.program);
        }
        ChatSettings settings;
        settings.Load(context);
        EXPECT_EQ(settings.api_keys().size(), c.entries) << c.name;
    }
}

TEST_F(ChatSettingsTest, TheHomePageIsTheGatewaysAddressAndNeverCarriesTheToken) {
    for (const char* user_config : {"[Setting]\nKrToken=0123abcd\n", "[Setting]\nKrToken=\n"}) {
        test::WriteFile(UserConfig(), user_config);
        ChatSettings settings;
        settings.Load(context);
        EXPECT_EQ(HomePage(), "http://127.0.0.1:18789");
    }
    fs::remove(UserConfig());
    ChatSettings settings;
    settings.Load(context);
    EXPECT_EQ(settings.token(), "");
    EXPECT_FALSE(fs::exists(UserConfig())) << "reading the settings wrote a file";
}

std::map<std::string, std::string> AsMap(const std::vector<std::string>& entries) {
    std::map<std::string, std::string> map;
    for (const std::string& entry : entries) {
        const auto equals = entry.find('=');
        EXPECT_TRUE(map.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second)
            << "twice: " << entry;
    }
    return map;
}

TEST_F(ChatSettingsTest, TheGatewayGetsCorvanesFoldersTheTokenAndTheKeys) {
    ChatSettings settings;
    settings.SetSecrets("tok", {{0, {"OPENAI_API_KEY", "sk-1"}},
                                {1, {"ANTHROPIC_API_KEY", ""}},
                                {2, {"", "orphan"}},
                                {3, {"BAD=NAME", "x"}}});
    const std::vector<std::string> base = {"PATH=/usr/bin:/bin", "HOME=/home/u",
                                           "KESTRUNE_WORKSPACE=/elsewhere",
                                           "ANTHROPIC_API_KEY=inherited"};
    const std::string plugin = dir / "data/plugin";
    const auto env = AsMap(ChatGatewayEnvironment(base, plugin, context.data_folder, settings));

    // The same folders and token Corvane gives the gateway.
    config::ModelStore store;
    store.gateway_token = "tok";
    for (const auto& [name, value] : config::GatewayVariables(store, context.data_folder)) {
        EXPECT_EQ(env.at(name), value) << name;
    }
    EXPECT_EQ(env.at("PATH"), plugin + ":" + plugin + "/node_modules/git:" + plugin +
                                  "/node_modules/git/bin:" + plugin + "/node_modules/python:" +
                                  plugin + "/node_modules/python/Scripts:/usr/bin:/bin");
    EXPECT_EQ(env.at("OPENAI_API_KEY"), "sk-1");
    EXPECT_EQ(env.at("ANTHROPIC_API_KEY"), "inherited");  // no stored key: left as it was
    EXPECT_EQ(env.at("HOME"), "/home/u");
    EXPECT_EQ(env.count("BAD"), 0u);
    // The network variables of the default choice, the system's proxy.
    EXPECT_EQ(env.at("NODE_USE_ENV_PROXY"), "1");
    EXPECT_EQ(env.size(), 12u);
}

}  // namespace
}  // namespace lumbra::chat
