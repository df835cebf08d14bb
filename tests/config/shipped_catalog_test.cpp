/*
 * These tests check the catalog the program ships. One loads it through CModelConfig from the
 * built program folder, checks each provider, model and agent item, and collects the section and
 * key of every text they need. It then looks up each text in every language the program lists. The
 * other reads the catalog source INI directly and checks its currency and each model's cost, using
 * the provider name to pick out the free ones.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/language_table.h"
#include "config/json_text.h"
#include "config/model_config.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace lumbra::config {
namespace {

namespace ini = platform::ini;

// The catalog we ship, read the way the program reads it, from the built
// program folder: every record complete, every config valid JSON naming its
// model, every display name and tip translated in every language.
TEST(ShippedCatalog, EveryRecordIsCompleteAndTranslated) {
    test::TempDir data;
    app::AppContext context;
    context.program_folder = DIST_DIR;
    // A fresh, empty data folder ensures that no downloaded cd.dat or earlier user settings stand
    // in for the shipped catalog.
    context.data_folder = data.path();
    context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
    CModelConfig config;
    config.LoadSettings(context);
    config.LoadCatalog(context);

    // Keys are collected under the lock and looked up after it is released, so the language loop
    // does not hold the store.
    std::vector<std::pair<std::string, std::string>> texts;  // (section, key)
    config.Locked([&](ModelStore& store) {
        // An ASSERT inside the lambda ends only the lambda. If there are too few providers or
        // groups, the rest of that lambda is skipped, but the language loop below still runs.
        ASSERT_GE(store.ProviderCount(), 8);
        for (const auto& [i, provider] : store.providers) {
            SCOPED_TRACE(provider.name);
            EXPECT_FALSE(provider.name.empty());
            EXPECT_FALSE(provider.icon.empty());
            EXPECT_FALSE(provider.api.empty());
            EXPECT_FALSE(provider.api_key_name.empty());
            // Only the local model and the Demo provider (the servers service's
            // echoing model) are reached without TLS, on this machine.
            const bool on_this_machine = provider.name == "local" || provider.name == "demo";
            EXPECT_TRUE(
                provider.base_url.starts_with(on_this_machine ? "http://127.0.0.1:" : "https://"))
                << provider.base_url;
            // Text keys follow the catalog's section names. Provider i is Model_i and its model j
            // is Model_i_j. Agent groups use Agent_i and Agent_i_j in the same way.
            texts.emplace_back("Model", "Model_" + std::to_string(i));
            const bool doubao = provider.name == "doubao";
            for (const auto& [j, model] : provider.models) {
                Json::Value parsed;
                Json::CharReaderBuilder builder;
                std::string errors;
                const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                ASSERT_TRUE(reader->parse(model.config.data(),
                                          model.config.data() + model.config.size(), &parsed,
                                          &errors))
                    << model.config;
                // For doubao, the config must name DoubaoPlaceholder(j) instead of an id. An empty
                // model id is required for doubao's models and forbidden for all others.
                EXPECT_EQ(parsed["id"].asString(), doubao ? DoubaoPlaceholder(j) : model.id);
                EXPECT_FALSE(model.show.empty());
                EXPECT_EQ(doubao, model.id.empty());
                texts.emplace_back("Model", "Model_" + std::to_string(i) + "_" + std::to_string(j));
            }
        }
        ASSERT_GE(store.GroupCount(), 2);
        for (const auto& [i, group] : store.agent_groups) {
            texts.emplace_back("Agent", "Agent_" + std::to_string(i));
            for (const auto& [j, item] : group.items) {
                EXPECT_TRUE(item.file.ends_with(".7z")) << item.file;
                // Each agent item must be a .7z file that exists under locales/data in the built
                // program folder.
                EXPECT_TRUE(std::filesystem::is_regular_file(DIST_DIR "/locales/data/" + item.file))
                    << item.file;
                texts.emplace_back("Agent", "Agent_" + std::to_string(i) + "_" + std::to_string(j));
            }
        }
    });
    for (const app::LanguageRow& row : app::LanguageRows()) {
        context.language_code = row.code;
        for (const auto& [section, key] : texts) {
            // An empty text counts as missing. The failure message names the language file and the
            // key.
            EXPECT_FALSE(app::GetTextOrEmpty(context, key, section).empty())
                << row.file << " " << key;
        }
    }
}

// The shipped catalog names its currency; the Demo's and the local server's
// models are free, and say so; every other model has both rates.
TEST(ShippedCatalog, NamesItsCurrencyAndTheFreeModelsSayTheyAreFree) {
    const std::string catalog = SOURCE_ROOT "/resources/catalog/catalog.ini";
    EXPECT_EQ(ini::ReadText(catalog, "Model", "currency", "", 16), "USD");
    // A count of 0 means the section or key was not found, and that fails the test before the
    // loop.
    const int providers = ini::ReadInt(catalog, "Model", "count", 0);
    ASSERT_GT(providers, 0);
    for (int i = 0; i < providers; ++i) {
        const std::string section = "Model_" + std::to_string(i);
        const std::string name = ini::ReadText(catalog, section, "name", "", 64);
        const bool free = name == "demo" || name == "local";
        const int models = ini::ReadInt(catalog, section, "count", 0);
        for (int j = 0; j < models; ++j) {
            const std::string model_section = section + "_" + std::to_string(j);
            const auto config =
                ParseJsonText(ini::ReadText(catalog, model_section, "config", "", 2048));
            // A config that fails to parse, or that is not a JSON object, stops the test at this
            // model's section.
            ASSERT_TRUE(config && config->isObject()) << model_section;
            const Json::Value& cost = (*config)["cost"];
            ASSERT_TRUE(cost["input"].isNumeric() && cost["output"].isNumeric()) << model_section;
            if (free) {
                // For the Demo and local providers, input plus output must be exactly 0. Other
                // providers need only a positive output rate, so their input may still be zero.
                EXPECT_EQ(cost["input"].asDouble() + cost["output"].asDouble(), 0) << model_section;
            } else {
                EXPECT_GT(cost["output"].asDouble(), 0) << model_section;
            }
        }
    }
}

}  // namespace
}  // namespace lumbra::config
