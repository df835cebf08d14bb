/*
 * Checks the strings the settings page reads from the catalog. FunGetModelConfig and
 * FunGetAgentConfig return base64 text of a JSON object whose nested objects are themselves JSON
 * text; Expand undoes both layers so each result can be compared with a golden object. FunInit
 * reports 0, 1 or 2 depending on whether the catalog and the gateway file exist. FunSelectAgent
 * takes a group and agent index and answers 1 or 0, taking any organisation lock into account.
 */
#include "config/page_catalog.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include "app/settings_policy.h"
#include "config/gateway_config.h"
#include "config_test_support.h"
#include "platform/ini_file.h"
#include "provision/base64.h"

namespace lumbra::config {
namespace {

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A parse error only records a test failure; the caller still gets whatever value the reader
    // left.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

std::string DecodeBase64(const std::string& text) {
    const auto bytes = provision::DecodeBase64(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    // On a bad input this returns an empty string, so the Parse that follows fails as well and
    // reports it.
    return bytes.value_or("");
}

// Decodes the page's text and parses nested strings back into objects.
Json::Value Expand(const std::string& base64) {
    // The lambda is held in a std::function so it can call itself: a sub string expands to an
    // object whose mode or agent strings expand in turn. Only strings that start with '{' are
    // replaced; other strings stay as they are.
    const std::function<Json::Value(const Json::Value&)> expand = [&](const Json::Value& value) {
        Json::Value out = value;
        for (const std::string& name : value.getMemberNames()) {
            const Json::Value& member = value[name];
            if (member.isString() && !member.asString().empty() &&
                member.asString().front() == '{') {
                out[name] = expand(Parse(member.asString()));
            }
        }
        return out;
    };
    return expand(Parse(DecodeBase64(base64)));
}

class PageCatalogTest : public test::ConfigTest {};

TEST_F(PageCatalogTest, InitTellsWhetherTheCatalogAndTheGatewayFileExist) {
    CModelConfig empty;
    // A default CModelConfig has no catalog, so the page gets only a zero count.
    EXPECT_EQ(FunInit(empty), 0);
    EXPECT_EQ(Expand(FunGetModelConfig(empty)), Parse(R"({"sub_count": 0})"));

    auto config = Load();
    EXPECT_EQ(FunInit(*config), 1);
    config->Locked([](ModelStore& store) {
        WriteGatewayConfig(store, GatewaySelection{0, 0, "", ""});
    });
    // Writing the gateway file is what raises the answer from 1 to 2.
    EXPECT_EQ(FunInit(*config), 2);
    EXPECT_EQ(FunInit(*Load()), 2);  // and after a restart
}

TEST_F(PageCatalogTest, ModelListMatchesTheGolden) {
    platform::ini::WriteText(DataIni(), "Setting", "P_KEY", "sk-1");
    auto config = Load();
    const std::string text = FunGetModelConfig(*config);
    // Only the base64 alphabet may appear, padding included.
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    // The apikey "sk-1" comes from the P_KEY setting written above.
    const Json::Value golden = Parse(R"({
      "sub_count": 2,
      "sub0": {"index": 0, "name": "Provider P", "icon": "p.png", "apikey": "sk-1", "count": 2, "open": true,
               "is_selected": true, "currency": "USD",
               "mode0": {"index": 0, "name": "M", "id": "m", "tip": "Tip of M", "open": true, "is_suggest": true,
                         "is_selected": true},
               "mode1": {"index": 1, "name": "M2", "id": "m2", "tip": "Model_0_1", "open": true,
                         "is_suggest": false, "is_selected": false}},
      "sub1": {"index": 1, "name": "Model_1", "icon": "d.png", "apikey": "", "count": 1, "open": true,
               "is_selected": false, "currency": "USD",
               "mode0": {"index": 0, "name": "D", "id": "", "tip": "Model_1_0", "open": true, "is_suggest": false,
                         "is_selected": false}}
    })");
    EXPECT_EQ(Expand(text), golden);
    // Nested objects are styled text of their own.
    const Json::Value outer = Parse(DecodeBase64(text));
    // The styled writer orders keys by name, so "apikey" comes first: 1 brace + newline + 3 spaces
    // + 8 + 3 + 2 = 18 characters.
    EXPECT_EQ(outer["sub1"].asString().substr(0, 18), "{\n   \"apikey\" : \"\"");
}

TEST_F(PageCatalogTest, AgentListAndTheAgentChoice) {
    // This stored file name is why Alpha and its group come out selected in the golden.
    platform::ini::WriteText(DataIni(), "Setting", "Agent", "ALPHA.7z");
    auto config = Load();
    const Json::Value golden = Parse(R"({
      "sub_count": 1,
      "sub0": {"index": 0, "name": "Group", "count": 2, "open": true, "is_selected": true,
               "agent0": {"index": 0, "name": "Alpha", "tip": "Does alpha things.", "open": true,
                          "is_selected": true},
               "agent1": {"index": 1, "name": "Beta", "open": false, "is_selected": false}}
    })");
    EXPECT_EQ(Expand(FunGetAgentConfig(*config)), golden);

    SelectModelState state;
    // The chosen agent is stored as its lower-case file name.
    EXPECT_EQ(FunSelectAgent(*config, state, 0, 1), 1);
    EXPECT_EQ(state.requested_agent(), "beta.7z");
    // Indices outside the list, -1 with a valid agent, or a group that does not exist all answer 0
    // and leave the request as it was.
    EXPECT_EQ(FunSelectAgent(*config, state, -1, 0), 0);
    EXPECT_EQ(FunSelectAgent(*config, state, 0, 2), 0);
    EXPECT_EQ(FunSelectAgent(*config, state, 1, 0), 0);
    EXPECT_EQ(state.requested_agent(), "beta.7z");
    // The pair -1, -1 is the one valid way to clear the request.
    EXPECT_EQ(FunSelectAgent(*config, state, -1, -1), 1);
    EXPECT_EQ(state.requested_agent(), "");
}

// While the organisation locks the template, the page's request for any
// other (or for none) starts nothing.
TEST_F(PageCatalogTest, ALockedTemplateIsTheOnlyOneTaken) {
    app::App().policy = std::make_shared<const app::SettingsPolicy>(
        app::SettingsPolicy::Parse("[Locked]\nAgent=BETA.7z\n"));
    auto config = Load();
    SelectModelState state;
    // Under the lock, choosing Alpha or choosing none is refused, and only BETA.7z, stored in
    // lower case, is accepted.
    EXPECT_EQ(FunSelectAgent(*config, state, 0, 0), 0);
    EXPECT_EQ(FunSelectAgent(*config, state, -1, -1), 0);
    EXPECT_EQ(state.requested_agent(), "");
    EXPECT_EQ(FunSelectAgent(*config, state, 0, 1), 1);
    EXPECT_EQ(state.requested_agent(), "beta.7z");
    // The policy is global, so it is reset here to keep later tests free of the lock.
    app::App().policy.reset();
}

TEST_F(PageCatalogTest, NoTemplateIsSelectedWithoutAnInstalledAgent) {
    auto config = Load();
    const Json::Value list = Expand(FunGetAgentConfig(*config));
    // With no Agent setting, neither the group nor its first agent is marked as selected.
    EXPECT_FALSE(list["sub0"]["is_selected"].asBool());
    EXPECT_FALSE(list["sub0"]["agent0"]["is_selected"].asBool());
}

}  // namespace
}  // namespace lumbra::config
