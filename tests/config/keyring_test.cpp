// The secrets with a real Secret Service (gnome-keyring-daemon on a session
// bus of the test's own) and, run once more with LUMBRA_TEST_NO_SECRET_SERVICE
// set, on a bus where no Secret Service answers. The bus and the keyring are
// started once for the whole binary; each test starts from an empty keyring
// and a data folder of its own.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/secret_store.h"
#include "chat/chat_settings.h"
#include "chat/gateway_start.h"
#include "chat/gateway_watcher.h"
#include "config/config_test_support.h"
#include "platform/gobject_ptr.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "provision/network_settings.h"
#include "support/keyring_session.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
namespace ini = platform::ini;

constexpr char kToken[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr char kKeyP[] = "sk-p-typed-by-the-user";
constexpr char kKeyArk[] = "ark-typed-by-the-user";
constexpr char kProduct[] = "product LumbraKestrune";

bool WithoutSecretService() {
    const char* value = std::getenv("LUMBRA_TEST_NO_SECRET_SERVICE");
    return value != nullptr && *value != '\0';
}

// The session of the whole binary.
class SessionEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        folder_ = std::make_unique<TempDir>();
        session_ = std::make_unique<KeyringSession>(folder_->path(), !WithoutSecretService());
        ASSERT_TRUE(session_->ready()) << "the test's session bus or keyring did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str(), 1);
        // The bus ends before this process does; GLib would end the process
        // with it.
        // The connection is held for the whole run: GLib keeps the shared
        // connection only while someone holds it, and a new one would end
        // the process again.
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus_) {
            g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
        }
    }
    void TearDown() override {
        session_.reset();
        folder_.reset();
        bus_.reset();
    }
    static KeyringSession& Session() { return *session_; }

  private:
    std::unique_ptr<TempDir> folder_;
    platform::GObjectPtr<GDBusConnection> bus_;
    static inline std::unique_ptr<KeyringSession> session_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// Every file of the folder that holds `secret`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& secret) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (content.find(secret) != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

class SecretsTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // One keyring for the binary: whatever an earlier test left goes.
        if (auto keyring = platform::Keyring::Connect(app::kDataFolderName)) {
            keyring->RemoveAll();
        }
    }
    KeyringSession& Session() { return SessionEnvironment::Session(); }
    std::vector<std::string> Names() { return app::SecretNames(context); }

    // An old Config.ini: the token and both keys in clear among the settings.
    void WriteOldConfig() {
        WriteFile(DataIni(), std::string("[Setting]\nSelectModelSubId=1\nKrToken=") + kToken +
                                 "\nP_KEY=" + kKeyP + "\nARK_API_KEY=" + kKeyArk +
                                 "\nAgent=a.zip\n");
        ::chmod(DataIni().c_str(), 0600);
    }

    // Both programs' view of the secrets, as each reads them at its start.
    void ExpectBothProgramsRead(const std::string& token, const std::string& key_p,
                                const std::string& key_ark) {
        config::CModelConfig corvane;
        corvane.LoadSettings(context);
        corvane.LoadCatalog(context);
        corvane.OpenSecrets(context);
        corvane.LoadSecrets();
        corvane.Locked([&](const config::ModelStore& store) {
            EXPECT_EQ(store.gateway_token, token);
            EXPECT_EQ(store.Provider(0)->api_key, key_p);
            EXPECT_EQ(store.Provider(1)->api_key, key_ark);
        });

        chat::ChatSettings parlette;
        parlette.Load(context);
        EXPECT_FALSE(parlette.secrets_read());
        // The watcher reads them first thing on its own thread.
        chat::ChatWatcherActions(context, parlette, {}).prepare();
        ASSERT_TRUE(parlette.secrets_read());
        EXPECT_EQ(parlette.token(), token);
        std::vector<std::string> environment = chat::ChatGatewayEnvironment(
            {"PATH=/usr/bin"}, dir / "data/plugin", context.data_folder, parlette);
        const auto has = [&](const std::string& entry) {
            return std::find(environment.begin(), environment.end(), entry) != environment.end();
        };
        EXPECT_TRUE(has("KESTRUNE_WEBUI_TOKEN=" + token));
        EXPECT_EQ(has("P_KEY=" + key_p), !key_p.empty());
        EXPECT_EQ(has("ARK_API_KEY=" + key_ark), !key_ark.empty());
    }
};

using KeyringSecrets = SecretsTest;
using NoSecretService = SecretsTest;

TEST_F(KeyringSecrets, SecretsLiveInTheKeyringAloneAndTheResetLeavesNoItem) {
    if (WithoutSecretService()) {
        GTEST_SKIP() << "runs with the keyring";
    }
    const app::SecretStore store = app::SecretStore::Open(context);
    ASSERT_EQ(store.place(), app::SecretPlace::kKeyring);
    ini::WriteText(DataIni(), "Setting", "SelectModelSubId", "1");
    for (const auto& [name, value] :
         {std::pair{app::kGatewayTokenSecret, kToken}, std::pair{"P_KEY", kKeyP},
          std::pair{"ARK_API_KEY", kKeyArk}}) {
        ASSERT_TRUE(store.Write(name, value)) << name;
        EXPECT_EQ(Session().Lookup(std::string(kProduct) + " name " + name), value) << name;
    }
    ExpectBothProgramsRead(kToken, kKeyP, kKeyArk);
    for (const char* secret : {kToken, kKeyP, kKeyArk}) {
        EXPECT_EQ(FilesHolding(context.data_folder, secret), std::vector<std::string>())
            << "a file of the data folder holds " << secret;
    }
    const std::string items = Session().Search(kProduct);
    EXPECT_NE(items.find("attribute.name = P_KEY"), std::string::npos) << items;
    EXPECT_NE(items.find("schema = com.lumbrakestrune.Secret"), std::string::npos) << items;

    // A key the user changes replaces the item.
    ASSERT_TRUE(store.Write("P_KEY", "sk-second"));
    EXPECT_EQ(Session().Lookup(std::string(kProduct) + " name P_KEY"), "sk-second");

    store.RemoveAll(Names());
    EXPECT_EQ(Session().Search(kProduct), "");
    EXPECT_EQ(store.Read("P_KEY"), "");
    EXPECT_EQ(ini::ReadText(DataIni(), "Setting", "SelectModelSubId", "", 16), "1");
}

// Another profile's secrets are items of their own, marked with its id: the
// first profile's store neither reads, replaces nor removes them.
TEST_F(KeyringSecrets, EachProfileKeepsItsOwnItems) {
    if (WithoutSecretService()) {
        GTEST_SKIP() << "runs with the keyring";
    }
    const auto other = profiles::CreateProfile(context.data_folder, "Other");
    ASSERT_TRUE(other);
    const app::SecretStore first = profiles::OpenProfileSecrets(
        profiles::PathsOf(context.data_folder, profiles::kFirstProfileId));
    const app::SecretStore second =
        profiles::OpenProfileSecrets(profiles::PathsOf(context.data_folder, other->id));
    ASSERT_EQ(second.place(), app::SecretPlace::kKeyring);
    ASSERT_TRUE(second.Write("P_KEY", "sk-second-profile"));
    ASSERT_TRUE(first.Write("P_KEY", "sk-first-profile"));
    EXPECT_EQ(first.Read("P_KEY"), "sk-first-profile");
    EXPECT_EQ(second.Read("P_KEY"), "sk-second-profile");
    EXPECT_NE(Session().Search(kProduct).find("attribute.profile = " + other->id),
              std::string::npos);
    first.RemoveAll(Names());
    EXPECT_EQ(first.Read("P_KEY"), "");
    EXPECT_EQ(second.Read("P_KEY"), "sk-second-profile");
    second.RemoveAll(Names());
    EXPECT_EQ(Session().Search(kProduct), "");
}

// The manual proxy's password is a secret like the keys: stored through the
// network settings it lives in the keyring alone, an old one in the file is
// moved there at start, and the reset removes it.
TEST_F(KeyringSecrets, TheProxyPasswordIsKeptAsTheKeysAre) {
    if (WithoutSecretService()) {
        GTEST_SKIP() << "runs with the keyring";
    }
    constexpr char kPassword[] = "proxy-pass-4711";
    provision::NetworkSettings network;
    network.mode = provision::ProxyMode::Manual;
    network.proxy_address = "proxy.example:3128";
    network.proxy_user = "ana";
    network.proxy_password = app::SecretText(kPassword);
    ASSERT_TRUE(provision::WriteNetworkSettings(DataIni(), network));
    EXPECT_EQ(Session().Lookup(std::string(kProduct) + " name ProxyPassword"), kPassword);
    EXPECT_EQ(FilesHolding(context.data_folder, kPassword), std::vector<std::string>());
    EXPECT_EQ(provision::ReadNetworkSettings(DataIni()).proxy_password.reveal(), kPassword);

    // A password an earlier version left in the file moves at start.
    const app::SecretStore store = app::SecretStore::Open(context);
    store.Remove(app::kProxyPasswordSecret);
    ASSERT_TRUE(ini::WriteText(DataIni(), "Setting", "ProxyPassword", "old-pass"));
    store.MoveToKeyring(Names());
    EXPECT_EQ(Session().Lookup(std::string(kProduct) + " name ProxyPassword"), "old-pass");
    EXPECT_FALSE(ini::HasKey(DataIni(), "Setting", "ProxyPassword"));
    EXPECT_EQ(provision::ReadNetworkSettings(DataIni()).proxy_password.reveal(), "old-pass");

    store.RemoveAll(Names());
    EXPECT_EQ(Session().Search(kProduct), "");
    EXPECT_EQ(provision::ReadNetworkSettings(DataIni()).proxy_password.reveal(), "");
}

TEST_F(KeyringSecrets, AStartMovesTheFilesSecretsAndAKilledOneLosesNothing) {
    if (WithoutSecretService()) {
        GTEST_SKIP() << "runs with the keyring";
    }
    WriteOldConfig();
    // The first start ends (killed) right after the keyring took the first
    // secret, before the file lost it and before the second was written.
    std::vector<std::string> arguments = {DataIni(), "1"};
    const auto names = Names();
    arguments.insert(arguments.end(), names.begin(), names.end());
    const auto probe = platform::StartProcess(SECRET_MOVE_PROBE, arguments);
    ASSERT_TRUE(probe);
    ASSERT_EQ(platform::WaitProcess(*probe, 30000), 128 + SIGKILL);
    EXPECT_EQ(Session().Lookup(std::string(kProduct) + " name KrToken"), kToken);
    EXPECT_EQ(Session().Lookup(std::string(kProduct) + " name P_KEY"), "");
    for (const auto& [name, value] : {std::pair{"KrToken", kToken}, std::pair{"P_KEY", kKeyP},
                                      std::pair{"ARK_API_KEY", kKeyArk}}) {
        EXPECT_EQ(ini::ReadText(DataIni(), "Setting", name, "", 256), value)
            << name << " left the file before the keyring held it";
    }
    ExpectBothProgramsRead(kToken, kKeyP, kKeyArk);

    // The next start (Corvane's, above) finished the move: the file keeps
    // its settings and no secret.
    EXPECT_EQ(Session().Lookup(std::string(kProduct) + " name ARK_API_KEY"), kKeyArk);
    for (const char* name : {"KrToken", "P_KEY", "ARK_API_KEY"}) {
        EXPECT_FALSE(ini::HasKey(DataIni(), "Setting", name)) << name;
    }
    EXPECT_EQ(ini::ReadText(DataIni(), "Setting", "SelectModelSubId", "", 16), "1");
    EXPECT_EQ(ini::ReadText(DataIni(), "Setting", "Agent", "", 16), "a.zip");
    EXPECT_EQ(FilesHolding(context.data_folder, kKeyP), std::vector<std::string>());
}

// Runs alone (it leaves the keyring locked): a keyring locked while the
// program runs refuses the write, which lands in the file; a start that
// finds it locked, with the unlock declined, keeps every secret in the file.
TEST_F(KeyringSecrets, LockedAndNotUnlockedTheKeyringLosesNothing) {
    if (WithoutSecretService() || std::getenv("LUMBRA_TEST_LOCK_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs alone, with the keyring";
    }
    const app::SecretStore opened = app::SecretStore::Open(context);
    ASSERT_EQ(opened.place(), app::SecretPlace::kKeyring);
    ASSERT_TRUE(opened.Write("ARK_API_KEY", kKeyArk));
    WriteOldConfig();
    ini::DeleteKey(DataIni(), "Setting", "ARK_API_KEY");
    ASSERT_TRUE(Session().LockKeyring());

    ASSERT_TRUE(opened.Write("P_KEY", "sk-typed-while-locked"));
    EXPECT_EQ(ini::ReadText(DataIni(), "Setting", "P_KEY", "", 256), "sk-typed-while-locked");
    opened.MoveToKeyring(Names());
    EXPECT_EQ(ini::ReadText(DataIni(), "Setting", "KrToken", "", 256), kToken);

    EXPECT_EQ(app::SecretStore::Open(context).place(), app::SecretPlace::kPrivateFile);
    // The key only the locked keyring holds is out of reach for this run;
    // what the file holds is all there.
    ExpectBothProgramsRead(kToken, "sk-typed-while-locked", "");
    EXPECT_EQ(ini::ReadText(DataIni(), "Setting", "P_KEY", "", 256), "sk-typed-while-locked");
}

TEST_F(NoSecretService, SecretsStayInTheOwnerOnlyFile) {
    if (!WithoutSecretService()) {
        GTEST_SKIP() << "runs without a Secret Service";
    }
    struct Case {
        const char* name;
        std::optional<std::string> bus;  // nullopt: the session names none
    };
    const Case cases[] = {
        {"a bus where no Secret Service answers", std::getenv("DBUS_SESSION_BUS_ADDRESS")},
        {"no session bus at all", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(DataIni());
        const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
        const ScopedEnv runtime("XDG_RUNTIME_DIR", dir / "no-runtime");
        const app::SecretStore store = app::SecretStore::Open(context);
        ASSERT_EQ(store.place(), app::SecretPlace::kPrivateFile);
        WriteOldConfig();
        // A start moves nothing and loses nothing.
        store.MoveToKeyring(Names());
        ExpectBothProgramsRead(kToken, kKeyP, kKeyArk);
        ASSERT_TRUE(store.Write("P_KEY", "sk-second"));
        EXPECT_EQ(ini::ReadText(DataIni(), "Setting", "P_KEY", "", 256), "sk-second");
        struct stat info {};
        ASSERT_EQ(::stat(DataIni().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        store.RemoveAll(Names());
        for (const char* name : {"KrToken", "P_KEY", "ARK_API_KEY"}) {
            EXPECT_FALSE(ini::HasKey(DataIni(), "Setting", name)) << name;
        }
    }
}

}  // namespace
}  // namespace lumbra::test
