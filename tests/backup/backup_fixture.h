#pragma once
// A data folder with one deployed setup: selections, a gateway file, a
// workspace, two conversations, a live usage record, and the keys and
// token in the profile's own settings file (no session bus in these tests).

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/secret_store.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "support/temp_dir.h"
#include "support/usage_database.h"

namespace lumbra::backup::test_support {

inline constexpr char kApiKey[] = "sk-demo-9f8e7d6c5b4a-secret";
inline constexpr char kToken[] = "tok-0123456789abcdef0123456789abcdef";
inline constexpr char kKeyName[] = "DEMO_API_KEY";

inline void MakeDeployedSetup(const std::string& data_folder, int usage_rows,
                              std::unique_ptr<test::LiveUsageDatabase>* live) {
    namespace fs = std::filesystem;
    const profiles::ProfilePaths first = profiles::PathsOf(data_folder, profiles::kFirstProfileId);
    fs::create_directories(first.WorkspaceFolder());
    fs::create_directories(first.state_folder + "/conversations");
    test::WriteFile(
        first.settings_file,
        "[Setting]\nLCID=1025\nSelectModelSubId=0\nSelectModelId=0\nAgent=writer.zip\n");
    test::WriteFile(
        first.ConfigFile(),
        "{\n  \"models\": {\"providers\": {\"demo\": {\"apiKey\": \"${DEMO_API_KEY}\"}}},\n"
        "  \"gateway\": {\"port\": 18789}\n}\n");
    test::WriteFile(first.WorkspaceFolder() + "/AGENTS.md", "You are a writing partner.\n");
    test::WriteFile(first.state_folder + "/conversations/c1.json",
                    "{\"id\":\"c1\",\"messages\":[{\"role\":\"user\",\"text\":\"first words\"}]}");
    test::WriteFile(first.state_folder + "/conversations/c2.json",
                    "{\"id\":\"c2\",\"messages\":[{\"role\":\"user\",\"text\":\"second words\"}]}");
    const app::SecretStore secrets = profiles::OpenProfileSecrets(first);
    secrets.Write(kKeyName, kApiKey);
    secrets.Write(app::kGatewayTokenSecret, kToken);
    *live = std::make_unique<test::LiveUsageDatabase>(first.state_folder + "/usage.db", usage_rows);
}

inline std::map<std::string, std::string> SetupSecrets() {
    return {{kKeyName, kApiKey}, {app::kGatewayTokenSecret, kToken}};
}

// Every file below `root` with its content, to compare a tree before and after.
inline std::map<std::string, std::string> TreeOf(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(root, error);
         !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const std::string name = walk->path().lexically_relative(root).string();
        tree[name] = walk->is_regular_file() ? test::ReadFile(walk->path().string()) : "<dir>";
    }
    return tree;
}

}  // namespace lumbra::backup::test_support
