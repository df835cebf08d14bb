/*
 * Tests how CModelConfig fills its ModelStore from the catalog and the data folder's Config.ini:
 * provider and agent records, the caps on counts, which catalog wins, Doubao endpoint ids, the
 * user's custom models, the chosen settings and the gateway JSON. Each test writes ini or JSON
 * text into the fixture's folders, calls Load() and checks the result inside Locked, which passes
 * the store to the callback. The expected counts and names come from the fixture's default
 * catalog, which these tests take to hold two providers and one agent group.
 */
#include "config/model_config.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "config_test_support.h"
#include "platform/ini_file.h"

namespace lumbra::config {
namespace {

namespace ini = platform::ini;

class ModelConfigTest : public test::ConfigTest {};

TEST_F(ModelConfigTest, CatalogRecordsFollowTheSchema) {
    // The key is read from the data ini's Setting section into the provider whose api_key_name
    // names it; provider 1 has no such value and stays empty.
    ini::WriteText(DataIni(), "Setting", "P_KEY", "sk-user");  // keys live among the other settings
    auto config = Load();
    config->Locked([](ModelStore& store) {
        ASSERT_EQ(store.ProviderCount(), 2);
        const ProviderInfo& p = *store.Provider(0);
        EXPECT_EQ(p.name, "p");
        EXPECT_EQ(p.display_name, "Provider P");
        EXPECT_EQ(p.api_key_name, "P_KEY");
        EXPECT_EQ(p.api_key, "sk-user");
        EXPECT_TRUE(p.suggest);
        EXPECT_FALSE(p.show_apikey);
        ASSERT_EQ(p.models.size(), 2u);
        EXPECT_EQ(p.models.at(0).tip, "Tip of M");
        // A tip with no translation falls back to its own key text.
        EXPECT_EQ(p.models.at(1).tip, "Model_0_1");  // no translation: the key itself
        EXPECT_EQ(store.Provider(1)->display_name, "Model_1");
        EXPECT_EQ(store.Provider(1)->api_key, "");

        ASSERT_EQ(store.GroupCount(), 1);
        EXPECT_EQ(store.Group(0)->name, "Group");
        EXPECT_EQ(store.Template(0, 0)->file, "alpha.7z");
        EXPECT_FALSE(store.Template(0, 1)->open);
        // Asking past the group's items gives nullptr rather than failing.
        EXPECT_EQ(store.Template(0, 2), nullptr);
    });
}

TEST_F(ModelConfigTest, MissingCountsGiveFiveEmptyRecords) {
    // A catalog with no [Model] or [Agent] count still yields five records of each, and each
    // provider gets five empty model records.
    test::WriteFile(dir / "program/Config.ini", "[Setting]\nEnableShadow=1\n");
    auto config = Load();
    config->Locked([](ModelStore& store) {
        EXPECT_EQ(store.ProviderCount(), 5);
        EXPECT_EQ(store.GroupCount(), 5);
        for (const auto& [index, provider] : store.providers) {
            EXPECT_EQ(provider.name, "");
            EXPECT_EQ(provider.models.size(), 5u);
        }
    });
}

// Counts far beyond any real catalog (a damaged or hostile download) make
// at most kMaxCatalogCount records each, negative ones none, and the models
// and templates stop at kMaxCatalogEntries in all.
TEST_F(ModelConfigTest, CountsAreKeptWithinTheLimits) {
    // Traced: the provider count of 2000000000 and Model_0's 99999999 are cut to kMaxCatalogCount,
    // Model_1's -3 gives no models, and the agent counts are cut the same way. Model_2 has no
    // section and gets the five default records. Models 3 to 19 ask for 300 each until the running
    // total reaches kMaxCatalogEntries.
    std::string catalog =
        "[Model]\ncount=2000000000\n[Model_0]\ncount=99999999\n"
        "[Model_1]\ncount=-3\n[Agent]\ncount=257\n[Agent_0]\ncount=0x7FFFFFFF\n";
    for (int i = 3; i < 20; ++i) {
        catalog += "[Model_" + std::to_string(i) + "]\ncount=300\n";
    }
    WriteCatalog(catalog);
    // The huge data-side count only matters for Model_0, the one custom entry, which adds "custom"
    // to provider 2.
    ini::WriteText(DataIni(), "Model", "count", "2147483647");
    ini::WriteText(DataIni(), "Model_0", "sub", "2");
    ini::WriteText(DataIni(), "Model_0", "id", "custom");
    auto config = Load();
    config->Locked([](ModelStore& store) {
        EXPECT_EQ(store.ProviderCount(), kMaxCatalogCount);
        EXPECT_EQ(store.Provider(0)->models.size(), static_cast<std::size_t>(kMaxCatalogCount));
        EXPECT_EQ(store.Provider(1)->models.size(), 0u);
        EXPECT_EQ(store.Provider(2)->models.size(), 6u);  // five from the catalog, one custom
        EXPECT_EQ(store.GroupCount(), kMaxCatalogCount);
        EXPECT_EQ(store.Group(0)->items.size(), static_cast<std::size_t>(kMaxCatalogCount));
        std::size_t models = 0;
        for (const auto& [index, provider] : store.providers) {
            models += provider.models.size();
        }
        // The custom model comes on top of the catalog total, so it is not counted against
        // kMaxCatalogEntries.
        EXPECT_EQ(models, static_cast<std::size_t>(kMaxCatalogEntries) + 1);  // and the custom one
        std::size_t templates = 0;
        for (const auto& [index, group] : store.agent_groups) {
            templates += group.items.size();
        }
        EXPECT_EQ(templates, static_cast<std::size_t>(kMaxCatalogEntries));
    });
}

TEST_F(ModelConfigTest, DataFolderCatalogWinsOverTheProgramOne) {
    // A catalog in the data folder replaces the program's one entirely, as the single provider
    // shows.
    WriteCatalog("[Model]\ncount=1\n[Model_0]\nname=fromcd\ncount=0\n[Agent]\ncount=0\n");
    auto config = Load();
    config->Locked([](ModelStore& store) {
        ASSERT_EQ(store.ProviderCount(), 1);
        EXPECT_EQ(store.Provider(0)->name, "fromcd");
    });
}

TEST_F(ModelConfigTest, DoubaoEndpointIdsComeFromTheDataConfig) {
    {
        auto config = Load();
        config->Locked([](ModelStore& store) {
            const ModelInfo& d = store.Provider(1)->models.at(0);
            // Without a [Doubao] value the id stays empty and the model's config still carries the
            // DOUBAO_M0 text.
            EXPECT_EQ(d.id, "");  // no [Doubao] value
            EXPECT_NE(d.config.find("DOUBAO_M0"), std::string::npos);
        });
    }
    // The key is the model's name, D, and its value becomes both the id and the id in the rebuilt
    // config JSON.
    ini::WriteText(DataIni(), "Doubao", "D", "ep-2025-abc");
    auto config = Load();
    config->Locked([](ModelStore& store) {
        const ModelInfo& d = store.Provider(1)->models.at(0);
        EXPECT_EQ(d.id, "ep-2025-abc");
        EXPECT_EQ(d.config, R"({"id":"ep-2025-abc","name":"D"})");
    });
}

TEST_F(ModelConfigTest, CustomEntriesAreSkippedByTheRules) {
    // Of six entries only Model_4 survives. The rest lack a sub, name a missing provider, have an
    // empty id, repeat a catalog id in other case, or repeat "mine" in other case. This shows that
    // the duplicate checks ignore case.
    test::WriteFile(DataIni(),
                    "[Model]\ncount=6\n"
                    "[Model_0]\nid=no-sub\n"                   // sub defaults to -1
                    "[Model_1]\nsub=7\nid=unknown-provider\n"  // no such provider
                    "[Model_2]\nsub=0\nid=\n"                  // empty id
                    "[Model_3]\nsub=0\nid=M2\n"                // the catalog has m2
                    "[Model_4]\nsub=0\nid=mine\nshow=mine\ntip=typed\nconfig={\"id\":\"mine\"}\n"
                    "[Model_5]\nsub=0\nid=MINE\n");  // a second time in other case
    auto config = Load();
    config->Locked([](ModelStore& store) {
        const ProviderInfo& p = *store.Provider(0);
        ASSERT_EQ(p.models.size(), 3u);
        // Provider 0 has two catalog models, so the one kept custom model is appended at index 2.
        const ModelInfo& mine = p.models.at(2);
        EXPECT_EQ(mine.index, 2);
        EXPECT_EQ(mine.id, "mine");
        EXPECT_EQ(mine.tip, "typed");
        EXPECT_TRUE(mine.open);
    });
}

TEST_F(ModelConfigTest, SettingsAndGatewayDocument) {
    // SelectModelSubId=1 selects provider 1 and its model 0.
    ini::WriteText(DataIni(), "Setting", "SelectModelSubId", "1");
    ini::WriteText(DataIni(), "Setting", "KrToken", "abc");
    std::filesystem::create_directories(dir / "data/.kestrune");
    // The file mixes line and block comments with JSON, and the port is still read, so the reader
    // accepts comments.
    test::WriteFile(GatewayFile(),
                    "// written by hand\n{ \"gateway\": { \"port\": 19000 } /* custom */ }\n");
    auto config = Load();
    config->Locked([&](ModelStore& store) {
        EXPECT_EQ(store.selected_provider, 1);
        EXPECT_EQ(store.selected_model, 0);
        EXPECT_EQ(store.gateway_token, "abc");
        EXPECT_EQ(store.current_agent, "");
        // The state folder path keeps its trailing slash, and Load creates the workspace folder
        // inside it.
        EXPECT_EQ(store.state_folder, dir / "data/.kestrune/");
        EXPECT_EQ(store.gateway_document["gateway"]["port"].asInt(), 19000);
    });
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/.kestrune/workspace"));
}

// An unreadable or invalid kestrune.json leaves the document null, whether
// the reader fails on it or throws (nesting deeper than it allows).
TEST_F(ModelConfigTest, InvalidGatewayFileLeavesTheDocumentNull) {
    std::filesystem::create_directories(dir / "data/.kestrune");
    // The nesting cases go 1001 arrays deep and 5000 objects deep; the objects case is built by a
    // lambda.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{ not json"},
        {"arrays nested too deeply", std::string(1001, '[') + std::string(1001, ']')},
        {"objects nested too deeply",
         [] {
             std::string text;
             for (int i = 0; i < 5000; ++i) {
                 text += "{\"a\":";
             }
             return text + "1" + std::string(5000, '}');
         }()},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        test::WriteFile(GatewayFile(), text);
        // The pointer is declared outside EXPECT_NO_THROW so it can be assigned inside the macro
        // and used after it.
        std::unique_ptr<CModelConfig> config;
        EXPECT_NO_THROW(config = Load());
        ASSERT_TRUE(config);
        config->Locked([](ModelStore& store) {
            EXPECT_TRUE(store.gateway_document.isNull());
            // The catalog is still loaded in full when the gateway document fails.
            EXPECT_EQ(store.ProviderCount(), 2);
        });
    }
}

}  // namespace
}  // namespace lumbra::config
