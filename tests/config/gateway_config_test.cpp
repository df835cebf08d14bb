#include "config/gateway_config.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "config_test_support.h"
#include "platform/ini_file.h"

namespace lumbra::config {
namespace {

namespace ini = platform::ini;

class GatewayConfigTest : public test::ConfigTest {
  protected:
    void SetUp() override {
        test::ConfigTest::SetUp();
        config = Load();
    }

    std::optional<ModelInfo> Select(int provider, int model, std::string custom = {},
                                    std::string endpoint = {}) {
        return config->Locked([&](ModelStore& store) {
            return WriteGatewayConfig(store, GatewaySelection{provider, model, custom, endpoint});
        });
    }

    Json::Value File() const {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::string text = test::ReadFile(GatewayFile());
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &value, &errors);
        return value;
    }

    std::unique_ptr<CModelConfig> config;
};

TEST_F(GatewayConfigTest, FirstSelectionWritesExactlyTheTable) {
    ASSERT_TRUE(Select(0, 0).has_value());
    Json::Value expected;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string golden = R"({
       "update": {"checkOnStart": false},
       "gateway": {"port": 18789, "mode": "local", "bind": "loopback",
                   "auth": {"mode": "token", "token": "${KESTRUNE_WEBUI_TOKEN}"}},
       "models": {"mode": "merge", "providers": {"p": {
           "baseUrl": "https://p.example/v1", "apiKey": "${P_KEY}", "api": "openai-completions",
           "models": [{"id": "m", "name": "M", "api": "openai-completions", "contextWindow": 1000}]}}},
       "agents": {"defaults": {"workspace": "${KESTRUNE_WORKSPACE}", "model": {"primary": "p/m"},
                               "models": {"p/m": {"alias": "M"}}}}
    })";
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(golden.data(), golden.data() + golden.size(), &expected, &errors));
    EXPECT_EQ(File(), expected);
    // The styled writer: sorted members, three-space indentation.
    const std::string text = test::ReadFile(GatewayFile());
    EXPECT_EQ(text.substr(0, 22), "{\n   \"agents\" : {\n    ");
    struct stat info {};
    ASSERT_EQ(::stat(GatewayFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(GatewayConfigTest, RepeatingTheSelectionDoesNotRewriteTheFile) {
    ASSERT_TRUE(Select(0, 0));
    std::filesystem::rename(GatewayFile(),
                            GatewayFile() + ".moved");  // any write would recreate it
    ASSERT_TRUE(Select(0, 0));
    EXPECT_FALSE(std::filesystem::exists(GatewayFile()));
}

TEST_F(GatewayConfigTest, SecondModelIsAppendedAndBecomesPrimary) {
    ASSERT_TRUE(Select(0, 0));
    ASSERT_TRUE(Select(0, 1));
    const Json::Value file = File();
    const Json::Value& models = file["models"]["providers"]["p"]["models"];
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]["id"].asString(), "m");
    EXPECT_EQ(models[1]["id"].asString(), "m2");
    EXPECT_EQ(file["agents"]["defaults"]["model"]["primary"].asString(), "p/m2");
    EXPECT_EQ(file["agents"]["defaults"]["models"]["p/m"]["alias"].asString(), "M");
    EXPECT_EQ(file["agents"]["defaults"]["models"]["p/m2"]["alias"].asString(), "M2");
}

TEST_F(GatewayConfigTest, ExistingGatewaySectionAndForeignMembersStay) {
    config->Locked([](ModelStore& store) {
        Json::Value document;
        document["gateway"]["port"] = 19999;
        document["channels"]["telegram"]["enabled"] = true;
        store.gateway_document = document;
    });
    ASSERT_TRUE(Select(0, 0));
    const Json::Value file = File();
    EXPECT_EQ(file["gateway"]["port"].asInt(), 19999);
    EXPECT_FALSE(file["gateway"].isMember("auth"));
    EXPECT_TRUE(file["channels"]["telegram"]["enabled"].asBool());
}

TEST_F(GatewayConfigTest, ShowApikeyDecidesBetweenKeyAndReference) {
    config->Locked([](ModelStore& store) {
        store.Provider(0)->api_key = "sk-secret";
        store.Provider(0)->show_apikey = true;
    });
    ASSERT_TRUE(Select(0, 0));
    EXPECT_EQ(File()["models"]["providers"]["p"]["apiKey"].asString(), "sk-secret");
    config->Locked([](ModelStore& store) { store.Provider(0)->show_apikey = false; });
    std::filesystem::remove(GatewayFile());
    config->Locked([](ModelStore& store) { store.gateway_document = Json::Value(); });
    ASSERT_TRUE(Select(0, 0));
    EXPECT_EQ(File()["models"]["providers"]["p"]["apiKey"].asString(), "${P_KEY}");
    EXPECT_EQ(test::ReadFile(GatewayFile()).find("sk-secret"), std::string::npos);
}

TEST_F(GatewayConfigTest, CustomModelIsStoredLowerCaseOnce) {
    const auto first = Select(0, -1, "My-Model");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "my-model");
    EXPECT_EQ(first->show, "my-model");
    EXPECT_EQ(first->index, 2);
    EXPECT_EQ(first->config, CustomModelConfig("my-model", "my-model"));
    EXPECT_EQ(ini::ReadInt(DataIni(), "Model", "count", 0), 1);
    EXPECT_EQ(ini::ReadInt(DataIni(), "Model_0", "sub", -1), 0);
    EXPECT_EQ(ini::ReadText(DataIni(), "Model_0", "show", "", 64), "my-model");

    const auto again = Select(0, -1, "MY-MODEL");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, 2);
    EXPECT_EQ(ini::ReadInt(DataIni(), "Model", "count", 0), 1);
    EXPECT_EQ(File()["models"]["providers"]["p"]["models"].size(), 1u);
    EXPECT_EQ(File()["models"]["providers"]["p"]["models"][0]["contextWindow"].asInt(), 128000);

    // A later run finds the custom model in the catalog again.
    Load()->Locked(
        [](ModelStore& store) { EXPECT_EQ(store.Provider(0)->models.at(2).id, "my-model"); });
}

TEST_F(GatewayConfigTest, DoubaoNeedsAnEndpointId) {
    EXPECT_FALSE(Select(1, 0));
    EXPECT_FALSE(std::filesystem::exists(GatewayFile()));
    const auto model = Select(1, 0, "", "ep-123");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->id, "ep-123");
    EXPECT_EQ(ini::ReadText(DataIni(), "Doubao", "D", "", 64), "ep-123");
    const Json::Value file = File();
    EXPECT_EQ(file["models"]["providers"]["Doubao"]["models"][0]["id"].asString(), "ep-123");
    EXPECT_EQ(file["agents"]["defaults"]["model"]["primary"].asString(), "Doubao/ep-123");
}

TEST_F(GatewayConfigTest, InvalidRequestsWriteNothing) {
    EXPECT_FALSE(Select(0, -1, ""));
    EXPECT_FALSE(Select(5, 0));
    EXPECT_FALSE(Select(-1, 0));
    EXPECT_FALSE(Select(0, 9));
    EXPECT_FALSE(std::filesystem::exists(GatewayFile()));
}

// A write that fails half-way (the file size limit is hit) keeps the previous
// kestrune.json whole and leaves no temporary file behind.
TEST_F(GatewayConfigTest, FailedWriteKeepsThePreviousFile) {
    ASSERT_TRUE(Select(0, 0));
    const std::string before = test::ReadFile(GatewayFile());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(Select(0, 1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(test::ReadFile(GatewayFile()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "data/.kestrune"), {}),
              2);  // file + workspace
}

}  // namespace
}  // namespace lumbra::config
