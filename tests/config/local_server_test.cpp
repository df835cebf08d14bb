// The local model provider's server: the address as typed, whether a server
// answers there and what it lists (the fake provider on loopback stands in
// for Ollama and its kind), and the chosen address kept across starts.

#include "config/local_server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings_policy.h"
#include "config_test_support.h"
#include "platform/ini_file.h"
#include "support/loopback_peer.h"

namespace lumbra::test {
namespace {

// Each test starts from the shipped catalog, so the local provider is present and its defaults
// apply.
class LocalServerTest : public ConfigTest {
  protected:
    void SetUp() override {
        // The base setup runs first, and overwrite_existing lets the copy replace a catalog
        // already at that path instead of failing.
        ConfigTest::SetUp();
        // The shipped catalog, which has the local provider.
        std::filesystem::copy_file(SOURCE_ROOT "/resources/catalog/catalog.ini",
                                   dir / "program/Config.ini",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Scans the providers under the store's lock and returns the first index whose provider counts
    // as local, or -1 when none does; callers assert it is not negative before using it.
    static int LocalIndex(const config::CModelConfig& store) {
        return store.Locked([](const config::ModelStore& s) {
            for (const auto& [index, provider] : s.providers) {
                if (config::IsLocalProvider(provider)) {
                    return index;
                }
            }
            return -1;
        });
    }
};

TEST_F(LocalServerTest, TypedAddressesAreMadeWhole) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
        {"  http://localhost:1234/v1/ ", "http://localhost:1234/v1"},
        {"HTTPS://gpu-box:8000/v1", "HTTPS://gpu-box:8000/v1"},
        {"ftp://127.0.0.1/v1", ""},
        {"", ""},
        {"http://", ""},
        {"http://a b/v1", ""},
    };
    for (const auto& [typed, whole] : cases) {
        EXPECT_EQ(config::NormalizedServerAddress(typed), whole) << typed;
    }
    // This first default is also the address the store reports before any choice is made.
    EXPECT_EQ(config::LocalServerDefaults().front(), "http://127.0.0.1:11434/v1");
}

TEST_F(LocalServerTest, AServerIsAskedForItsModelsWithoutAKey) {
    LoopbackPeer keyless("fake_provider.js",
                         {"--keyless", "1", "--models", "llama3.2:3b,qwen2.5:7b"});
    // With no arguments the fake provider demands a key, so it answers but lists nothing.
    LoopbackPeer guarded("fake_provider.js", {});

    const config::LocalServerProbe found = config::ProbeLocalServer(keyless.Url("/v1/"));
    EXPECT_TRUE(found.answers);
    EXPECT_FALSE(found.needs_key);
    // The probe returns the address without the trailing slash it was given.
    EXPECT_EQ(found.address, keyless.Url("/v1"));
    EXPECT_EQ(found.models, (std::vector<std::string>{"llama3.2:3b", "qwen2.5:7b"}));

    const config::LocalServerProbe locked = config::ProbeLocalServer(guarded.Url("/v1"));
    EXPECT_TRUE(locked.answers);
    EXPECT_TRUE(locked.needs_key);
    EXPECT_TRUE(locked.models.empty());

    // The test expects nothing to listen here, so the probe fails and gives a non-empty reason.
    const config::LocalServerProbe nothing = config::ProbeLocalServer("http://127.0.0.1:1/v1");
    EXPECT_FALSE(nothing.answers);
    EXPECT_NE(nothing.reason, "");

    // The saved address goes first when it answers.
    EXPECT_EQ(config::FindLocalServer(keyless.Url("/v1")).address, keyless.Url("/v1"));
}

TEST_F(LocalServerTest, TheChosenAddressIsTheProvidersFromNowOnAndAfterARestart) {
    const auto store = Load();
    const int local = LocalIndex(*store);
    ASSERT_GE(local, 0);
    EXPECT_EQ(config::LocalServerAddress(*store), "http://127.0.0.1:11434/v1");
    EXPECT_TRUE(config::KeyIsOptional(*store, local));
    // Only the local provider's key is optional; provider 0 still needs one.
    EXPECT_FALSE(config::KeyIsOptional(*store, 0));

    // A rejected address returns false. An accepted one is normalized, becomes the store's address
    // and is written to the data ini.
    EXPECT_FALSE(config::UseLocalServer(*store, "ftp://nowhere"));
    ASSERT_TRUE(config::UseLocalServer(*store, "127.0.0.1:1234/v1/"));
    EXPECT_EQ(config::LocalServerAddress(*store), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(platform::ini::ReadText(DataIni(), "Setting", config::kLocalServerSetting, "", 1024),
              "http://127.0.0.1:1234/v1");

    // A fresh Load reads the saved setting back.
    const auto restarted = Load();
    EXPECT_EQ(config::LocalServerAddress(*restarted), "http://127.0.0.1:1234/v1");
}

// The address the organisation locks stays the provider's: another one is
// refused and not even kept for the rest of the run.
TEST_F(LocalServerTest, ALockedAddressIsNotReplaced) {
    // The policy is app-wide and is cleared at the end. Only EXPECTs come before the reset, so it
    // always runs.
    app::App().policy = std::make_shared<const app::SettingsPolicy>(
        app::SettingsPolicy::Parse("[Locked]\nLocalServerUrl=http://127.0.0.1:11434/v1\n"));
    const auto store = Load();
    EXPECT_FALSE(config::UseLocalServer(*store, "127.0.0.1:1234/v1"));
    EXPECT_EQ(config::LocalServerAddress(*store), "http://127.0.0.1:11434/v1");
    // Choosing the locked address itself succeeds, yet nothing is written to the data ini.
    EXPECT_TRUE(config::UseLocalServer(*store, "http://127.0.0.1:11434/v1"));
    EXPECT_FALSE(platform::ini::HasKey(DataIni(), "Setting", config::kLocalServerSetting));
    app::App().policy.reset();
}

}  // namespace
}  // namespace lumbra::test
