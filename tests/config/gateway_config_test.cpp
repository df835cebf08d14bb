#include "config/gateway_config.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "config/json_text.h"
#include "config/styled_json.h"
#include "config_test_support.h"
#include "platform/ini_file.h"
#include "platform/text_conversion.h"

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
                                    std::string endpoint = {},
                                    std::optional<ModelPrice> price = std::nullopt) {
        return config->Locked([&](ModelStore& store) {
            return WriteGatewayConfig(store,
                                      GatewaySelection{provider, model, custom, endpoint, price});
        });
    }

    // A listed model's "cost" as a price, none when it has none.
    static std::optional<ModelPrice> CostIn(const Json::Value& model) {
        const Json::Value& cost = model["cost"];
        if (!cost.isObject()) {
            return std::nullopt;
        }
        return ModelPrice{cost["input"].asDouble(), cost["output"].asDouble()};
    }

    // The model `id` as kestrune.json lists it under `provider`.
    Json::Value Listed(const std::string& provider, const std::string& id) const {
        const Json::Value file = File();
        for (const Json::Value& model : file["models"]["providers"][provider]["models"]) {
            if (model["id"].asString() == id) {
                return model;
            }
        }
        return Json::Value();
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

// The key reaches the gateway through its environment only: a provider
// whose catalog entry asks for the key itself gets the reference too.
TEST_F(GatewayConfigTest, NoProviderGetsItsKeyInTheFile) {
    for (const bool show_apikey : {true, false}) {
        SCOPED_TRACE(show_apikey ? "showApikey=1" : "showApikey=0");
        std::filesystem::remove(GatewayFile());
        config->Locked([&](ModelStore& store) {
            store.gateway_document = Json::Value();
            store.Provider(0)->api_key = "sk-secret";
            store.Provider(0)->show_apikey = show_apikey;
        });
        ASSERT_TRUE(Select(0, 0));
        EXPECT_EQ(File()["models"]["providers"]["p"]["apiKey"].asString(), "${P_KEY}");
        EXPECT_EQ(test::ReadFile(GatewayFile()).find("sk-secret"), std::string::npos);
    }
}

// A file an earlier version wrote with a key in clear loses it at the next
// start; a file without one is not written again.
TEST_F(GatewayConfigTest, TheLoadedDocumentsClearKeysBecomeReferencesOnDisk) {
    config->Locked([](ModelStore& store) {
        store.gateway_document["models"]["providers"]["p"]["apiKey"] = "sk-old-clear";
        store.gateway_document["gateway"]["port"] = 18789;
        EXPECT_TRUE(RemoveClearApiKeysFromDocument(store));
    });
    const std::string written = test::ReadFile(GatewayFile());
    EXPECT_EQ(written.find("sk-old-clear"), std::string::npos);
    EXPECT_EQ(File()["models"]["providers"]["p"]["apiKey"].asString(), "${P_KEY}");
    EXPECT_EQ(std::filesystem::status(GatewayFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    config->Locked([](ModelStore& store) { EXPECT_FALSE(RemoveClearApiKeysFromDocument(store)); });
}

TEST_F(GatewayConfigTest, ClearKeysGiveWayToTheirProvidersReference) {
    struct Case {
        const char* provider;
        Json::Value key;
        const char* after;  // null: no key left
    };
    const Case cases[] = {
        {"p", "sk-secret", "${P_KEY}"},
        {"p", 42, "${P_KEY}"},
        {"p", "${P_KEY", "${P_KEY}"},
        {"p", "Bearer ${P_KEY}", "${P_KEY}"},
        {"p", "${1ST}", "${P_KEY}"},
        {"P", "sk-secret", nullptr},  // not the name the merge writes
        {"hand", "sk-secret", nullptr},
        {"p", "${P_KEY}", "${P_KEY}"},
        {"p", "${OTHER_KEY}", "${OTHER_KEY}"},
        {"Doubao", "${A}${B_2}", "${A}${B_2}"},
        {"p", "", ""},
    };
    const auto providers = config->Locked([](const ModelStore& store) { return store.providers; });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.key.toStyledString());
        Json::Value document;
        document["models"]["providers"][c.provider]["apiKey"] = c.key;
        document["models"]["providers"][c.provider]["baseUrl"] = "https://x.example";
        document["gateway"]["port"] = 1;
        Json::Value expected = document;
        if (c.after != nullptr) {
            expected["models"]["providers"][c.provider]["apiKey"] = c.after;
        } else {
            expected["models"]["providers"][c.provider].removeMember("apiKey");
        }
        const bool changes = document != expected;
        EXPECT_EQ(RemoveClearApiKeys(document, providers), changes);
        EXPECT_EQ(document, expected);
    }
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

// A custom model is priced only by the user: without a price it is listed
// with no "cost" at all, so the gateway counts it as unpriced rather than
// free; with one it gets the two rates. Choosing it again with a new price
// reprices it in the file and in its entry, which a later run reads back;
// choosing it without a price keeps the one it has.
TEST_F(GatewayConfigTest, ACustomModelIsPricedOnlyByTheUser) {
    struct Case {
        const char* id;
        std::optional<ModelPrice> price;
    };
    const Case cases[] = {
        {"unpriced", std::nullopt},
        {"priced", ModelPrice{1.5, 6}},
        {"free", ModelPrice{0, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Select(0, -1, c.id, {}, c.price)) << c.id;
        const Json::Value listed = Listed("p", c.id);
        ASSERT_TRUE(listed.isObject()) << c.id;
        EXPECT_EQ(CostIn(listed), c.price) << c.id << ": " << listed.toStyledString();
        EXPECT_EQ(listed["contextWindow"].asInt(), 128000) << c.id;
    }
    EXPECT_NE(test::ReadFile(GatewayFile()).find(R"("output" : 6)"), std::string::npos);

    const ModelPrice later{0.25, 2};
    ASSERT_TRUE(Select(0, -1, "Unpriced", {}, later));
    EXPECT_EQ(CostIn(Listed("p", "unpriced")), later);
    ASSERT_TRUE(Select(0, -1, "unpriced"));
    EXPECT_EQ(CostIn(Listed("p", "unpriced")), later);
    EXPECT_EQ(ini::ReadInt(DataIni(), "Model", "count", 0), 3);
    EXPECT_EQ(File()["models"]["providers"]["p"]["models"].size(), 3u);
    Load()->Locked([&](ModelStore& store) {
        const ModelInfo& again = store.Provider(0)->models.at(2);
        EXPECT_EQ(again.id, "unpriced");
        const auto config = ParseJsonText(again.config);
        ASSERT_TRUE(config) << again.config;
        EXPECT_EQ(CostIn(*config), later) << again.config;
    });
}

// A model of the local server costs nothing, and the file says so.
TEST_F(GatewayConfigTest, ALocalServersCustomModelIsFree) {
    ASSERT_TRUE(ini::WriteText(dir / "program/Config.ini", "Model_0", "name", "local"));
    config = Load();
    ASSERT_TRUE(Select(0, -1, "qwen3:4b"));
    EXPECT_EQ(CostIn(Listed("local", "qwen3:4b")), (ModelPrice{0, 0}));
}

// The catalog's currency goes into the file beside the prices it is the
// currency of, as the gateway reads it; a code the gateway would refuse
// does not.
TEST_F(GatewayConfigTest, TheCatalogsCurrencyGoesIntoTheFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"EUR", "EUR"}, {"gbp", "GBP"}, {"euro", nullptr}, {"", nullptr}};
    for (const auto& [named, written] : cases) {
        std::filesystem::remove(GatewayFile());
        ASSERT_TRUE(ini::WriteText(dir / "program/Config.ini", "Model", "currency", named));
        config = Load();
        ASSERT_TRUE(Select(0, 0)) << named;
        const Json::Value models = File()["models"];
        if (written == nullptr) {
            EXPECT_FALSE(models.isMember("currency")) << named;
        } else {
            EXPECT_EQ(models["currency"].asString(), written) << named;
        }
    }
}

// The prices as the user types them: both amounts of zero or more (a comma
// as the decimal mark), else none at all.
TEST(ModelPriceText, BothPricesOrNone) {
    struct Case {
        const char* input;
        const char* output;
        std::optional<ModelPrice> read;
    };
    const Case cases[] = {
        {"1.25", "10", ModelPrice{1.25, 10}},
        {" 0,5 ", "2", ModelPrice{0.5, 2}},
        {"0", "0", ModelPrice{0, 0}},
        {"", "", std::nullopt},
        {"1", "", std::nullopt},
        {"-1", "2", std::nullopt},
        {"1e999", "1", std::nullopt},
        {"one", "2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseModelPrice(c.input, c.output), c.read) << c.input << " / " << c.output;
    }
}

TEST_F(GatewayConfigTest, ALocalServersModelKeepsItsCapitals) {
    ASSERT_TRUE(ini::WriteText(dir / "program/Config.ini", "Model_0", "name", "local"));
    config = Load();
    const auto chosen = Select(0, -1, "TheBloke/Mistral-7B-Q4");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "TheBloke/Mistral-7B-Q4");
    EXPECT_EQ(File()["models"]["providers"]["local"]["models"][0]["id"].asString(),
              "TheBloke/Mistral-7B-Q4");
}

// A damaged custom-model count neither overflows nor puts the new entry
// where the catalog never reads it.
TEST_F(GatewayConfigTest, CustomModelAfterADamagedCount) {
    for (const char* count : {"2147483647", "-7"}) {
        SCOPED_TRACE(count);
        ini::WriteText(DataIni(), "Model", "count", count);
        const int n = std::string_view(count) == "-7" ? 0 : kMaxCatalogCount;
        ASSERT_TRUE(Select(0, -1, std::string("Typed-") + count));
        EXPECT_EQ(ini::ReadInt(DataIni(), "Model", "count", 0), n + 1);
        EXPECT_EQ(ini::ReadText(DataIni(), "Model_" + std::to_string(n), "id", "", 64),
                  std::string("typed-") + count);
    }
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

// JSON nested deeper than the reader allows makes the reader throw rather
// than fail; such a text is as invalid as any other.
std::string DeeplyNested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A catalog config the reader cannot take is a config that does not parse:
// the provider section stays as it is, the rest of the merge is written and
// the model is returned. Numbers beyond the integer range in the document
// are only carried along.
TEST_F(GatewayConfigTest, JsonTheReaderRejectsByThrowingIsInvalidInput) {
    struct Case {
        const char* name;
        std::string config;
        bool provider_written;
    };
    const std::vector<Case> cases = {
        {"config nested too deeply", DeeplyNested(1001), false},
        {"config object nested too deeply", "{\"id\":" + DeeplyNested(5000) + "}", false},
        {"config with numbers out of range", R"({"id":"m","maxTokens":1e19,"n":-1e19})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(GatewayFile());
        config->Locked([&](ModelStore& store) {
            store.gateway_document = Json::Value();
            store.Provider(0)->models.at(0).config = c.config;
        });
        std::optional<ModelInfo> model;
        EXPECT_NO_THROW(model = Select(0, 0));
        ASSERT_TRUE(model);
        const Json::Value file = File();
        EXPECT_EQ(file["agents"]["defaults"]["model"]["primary"].asString(), "p/m");
        EXPECT_EQ(file["models"]["providers"].isMember("p"), c.provider_written);
    }

    // A document holding numbers out of range where the merge looks.
    config->Locked([](ModelStore& store) {
        Json::Value document;
        document["agents"]["defaults"]["model"]["primary"] = 1e19;
        document["models"]["providers"]["p"]["models"][0]["id"] = 1e19;
        store.gateway_document = document;
        store.Provider(0)->models.at(0).config = R"({"id":"m"})";
    });
    std::optional<ModelInfo> model;
    EXPECT_NO_THROW(model = Select(0, 0));
    ASSERT_TRUE(model);
    EXPECT_EQ(File()["agents"]["defaults"]["model"]["primary"].asString(), "p/m");
}

// A config text whose value is no object (or whose valid start is no
// object) lists nothing, like one that does not parse; so repeating the
// selection finds the document as it left it instead of appending the value
// once more each time.
TEST_F(GatewayConfigTest, ConfigThatIsNoObjectListsNothing) {
    const char* const configs[] = {"2", "2pt-x", R"("m")", R"([{"id":"m"}])", "null", "true"};
    for (const char* text : configs) {
        SCOPED_TRACE(text);
        std::filesystem::remove(GatewayFile());
        config->Locked([&](ModelStore& store) {
            store.gateway_document = Json::Value();
            store.Provider(0)->models.at(0).config = text;
        });
        ASSERT_TRUE(Select(0, 0));
        const Json::Value first = File();
        EXPECT_FALSE(first["models"]["providers"].isMember("p"));
        EXPECT_EQ(first["agents"]["defaults"]["model"]["primary"].asString(), "p/m");
        ASSERT_TRUE(Select(0, 0));
        EXPECT_EQ(File().toStyledString(), first.toStyledString());
    }
}

// The member at a dotted path ("models.providers.P"), or null.
Json::Value At(const Json::Value& root, const std::string& path) {
    const Json::Value* at = &root;
    std::size_t start = 0;
    while (start <= path.size() && at->isObject()) {
        const std::size_t dot = std::min(path.find('.', start), path.size());
        at = &(*at)[path.substr(start, dot - start)];
        start = dot + 1;
    }
    return start > path.size() ? *at : Json::Value();
}

// Comments in kestrune.json and in a model config are kept. One that ended
// in a blank swallowed the token written after it (a closing "]"), so the
// gateway's file no longer parsed; the file must read back as the document
// and reach a fixed form after one more write.
TEST_F(GatewayConfigTest, KeptCommentsEndingInBlanksStillWriteValidJson) {
    struct Case {
        const char* name;
        std::string document;
        std::string config;
    };
    const std::vector<Case> cases = {
        {"config with a line comment", "", "{\"id\":\"m\"} // note "},
        {"config with a block comment", "", "{\"id\":\"m\"} /* note */ \t"},
        {"config with comment lines", "", "{\"id\":\"m\"}\n// note \n// more \n"},
        {"document with a line comment",
         "{\"models\":{\"providers\":{\"p\":{\"models\":[{\"id\":\"old\"} // note \n]}}}}",
         "{\"id\":\"m\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(GatewayFile());
        config->Locked([&](ModelStore& store) {
            store.gateway_document = ParseJsonText(c.document).value_or(Json::Value());
            store.Provider(0)->models.at(0).config = c.config;
        });
        ASSERT_TRUE(Select(0, 0));
        const std::string text = test::ReadFile(GatewayFile());
        const auto written = ParseJsonText(text);
        ASSERT_TRUE(written) << text;
        EXPECT_NE(text.find("note"), std::string::npos) << text;
        const Json::Value document =
            config->Locked([](const ModelStore& store) { return store.gateway_document; });
        EXPECT_EQ(*written, document);
        const Json::Value& models = At(*written, "models.providers.p.models");
        ASSERT_TRUE(models.isArray());
        EXPECT_EQ(models[models.size() - 1]["id"].asString(), "m");
        const std::string again = StyledJson(*written);
        EXPECT_EQ(StyledJson(ParseJsonText(again).value_or(Json::Value())), again);
    }
}

// The document's own sections are found by their exact names: a member that
// differs only in letter case belongs to someone else. A repeated selection
// then finds what the first one wrote and changes nothing.
TEST_F(GatewayConfigTest, SectionsAndProvidersAreMatchedByExactName) {
    struct Case {
        const char* name;
        const char* document;
        const char* foreign;  // a member path that must stay as it was
    };
    const std::vector<Case> cases = {
        {"foreign Models section", R"({"Models":{"providers":{"p":{"models":[{"id":"m"}]}}}})",
         "Models"},
        {"provider P beside p", R"({"models":{"providers":{"P":{"models":[{"id":"other"}]}}}})",
         "models.providers.P"},
        {"provider P listing the model",
         R"({"models":{"providers":{"P":{"models":[{"id":"m"}]}}}})", "models.providers.P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(GatewayFile());
        Json::Value document;
        {
            Json::CharReaderBuilder builder;
            std::string errors;
            const std::string text = c.document;
            const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &document, &errors));
        }
        config->Locked([&](ModelStore& store) { store.gateway_document = document; });

        ASSERT_TRUE(Select(0, 0));
        const std::string first = test::ReadFile(GatewayFile());
        const Json::Value file = File();
        const Json::Value& listed = file["models"]["providers"]["p"]["models"];
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["id"].asString(), "m");
        EXPECT_EQ(At(file, c.foreign), At(document, c.foreign));

        for (int repeat = 0; repeat < 2; ++repeat) {
            ASSERT_TRUE(Select(0, 0));
            EXPECT_EQ(test::ReadFile(GatewayFile()), first);
        }
        // The next run reads the file back and still finds everything in place.
        config = Load();
        ASSERT_TRUE(Select(0, 0));
        EXPECT_EQ(test::ReadFile(GatewayFile()), first);
    }
}

// Every change of a "doubao" endpoint id lists the model under the new id,
// which is the id the primary model names; changing back finds it listed.
TEST_F(GatewayConfigTest, DoubaoEndpointChangesKeepListAndPrimaryInStep) {
    const auto listed_ids = [&] {
        std::vector<std::string> ids;
        const Json::Value file = File();
        for (const Json::Value& model : file["models"]["providers"]["Doubao"]["models"]) {
            ids.push_back(model["id"].asString());
        }
        return ids;
    };
    const auto primary = [&] {
        return File()["agents"]["defaults"]["model"]["primary"].asString();
    };
    struct Step {
        const char* endpoint;
        bool restart_first;
        std::vector<std::string> listed;
    };
    const std::vector<Step> steps = {
        {"ep-1", false, {"ep-1"}},
        {"ep-2", false, {"ep-1", "ep-2"}},
        {"ep-3", false, {"ep-1", "ep-2", "ep-3"}},
        {"ep-2", false, {"ep-1", "ep-2", "ep-3"}},
        {"ep-4", true, {"ep-1", "ep-2", "ep-3", "ep-4"}},
        {"ep-4", true, {"ep-1", "ep-2", "ep-3", "ep-4"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.endpoint);
        if (step.restart_first) {
            config = Load();
        }
        const auto model = Select(1, 0, "", step.endpoint);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->id, step.endpoint);
        EXPECT_EQ(listed_ids(), step.listed);
        EXPECT_EQ(primary(), std::string("Doubao/") + step.endpoint);
    }

    // A custom "doubao" model keeps the two in step as well, across a restart.
    ASSERT_TRUE(Select(1, -1, "Mine", "ep-a"));
    config = Load();
    ASSERT_TRUE(Select(1, -1, "mine", "ep-b"));
    EXPECT_EQ(primary(), "Doubao/ep-b");
    const auto ids = listed_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "ep-b"), ids.end());
    config = Load();
    const std::string before = test::ReadFile(GatewayFile());
    ASSERT_TRUE(Select(1, -1, "mine", "ep-b"));
    EXPECT_EQ(test::ReadFile(GatewayFile()), before);
}

// Catalog text that is not UTF-8 is turned into UTF-8 once, when it is read,
// so the id written to kestrune.json is the id compared at the next start:
// the model is listed once and neither file grows from run to run.
TEST_F(GatewayConfigTest, TextThatIsNotUtf8MatchesItselfAfterARestart) {
    const std::string legacy_catalog =
        "[Agent]\ncount=0\n[Model]\ncount=1\n"
        "[Model_0]\nname=p\napiKey=P_KEY\ncount=1\n"
        "[Model_0_0]\nid=caf\xE9\nshow=Caf\xE9\nconfig={\"id\":\"caf\xE9\",\"name\":\"Caf\xE9\"}\n";
    std::string marked_catalog = "\xEF\xBB\xBF" + legacy_catalog;
    ReplaceAll(marked_catalog, "\xE9", "\xC3\xA9");
    const std::string ascii_catalog =
        "[Agent]\ncount=0\n[Model]\ncount=1\n[Model_0]\nname=p\napiKey=P_KEY\ncount=1\n"
        "[Model_0_0]\nid=m\nshow=M\nconfig={\"id\":\"m\"}\n";
    struct Case {
        const char* name;
        std::string catalog;
        std::string data_ini;
        int model;
    };
    const std::vector<Case> cases = {
        {"catalog in a legacy character set", legacy_catalog, "", 0},
        {"catalog with a byte-order mark", marked_catalog, "", 0},
        {"custom entry edited by hand", ascii_catalog,
         "[Model]\ncount=1\n[Model_0]\nsub=0\nid=my\xFFmodel\nshow=My\xFFModel\n"
         "config={\"id\":\"my\xFFmodel\"}\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(GatewayFile());
        std::filesystem::remove(DataIni());
        WriteCatalog(c.catalog);
        if (!c.data_ini.empty()) {
            test::WriteFile(DataIni(), c.data_ini);
        }
        std::string first;
        std::string first_ini;
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            config = Load();
            const auto model = Select(0, c.model);
            ASSERT_TRUE(model);
            // The text in memory is UTF-8, so writing it changes nothing.
            EXPECT_EQ(platform::CodePageToUtf8(model->id, platform::CodePage::Utf8), model->id);
            const Json::Value file = File();
            const Json::Value& listed = file["models"]["providers"]["p"]["models"];
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0]["id"].asString(), model->id);
            EXPECT_EQ(file["agents"]["defaults"]["model"]["primary"].asString(), "p/" + model->id);
            if (run == 0) {
                first = test::ReadFile(GatewayFile());
                first_ini = test::ReadFile(DataIni());
            } else {
                EXPECT_EQ(test::ReadFile(GatewayFile()), first);
                EXPECT_EQ(test::ReadFile(DataIni()), first_ini);
            }
        }
    }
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
