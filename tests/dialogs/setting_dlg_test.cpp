#include "dialogs/setting_dlg.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/language_file.h"
#include "app/language_table.h"
#include "app/settings_policy.h"
#include "config/server_addresses.h"
#include "config/server_config_fetch.h"
#include "dialog_test_support.h"
#include "dialogs/autostart.h"
#include "dialogs/start_at_login.h"
#include "dialogs/start_at_login_dlg.h"
#include "gateway/gateway_port.h"
#include "gateway/spending_caps.h"
#include "platform/file_system.h"
#include "platform/gobject_ptr.h"
#include "platform/ini_file.h"
#include "provision/network_settings.h"
#include "support/keyring_session.h"
#include "support/loopback_peer.h"
#include "ui/folder_chooser.h"
#include "ui/window_registry.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;
namespace ini = platform::ini;

// The start choice is one of "off", "assistant" and "corvane", the update
// choice one of "auto", "tell" and "never" ("" when none is chosen,
// "several" when more than one is).
struct Boxes {
    std::string start;
    std::string update;
    bool standby = false;
    bool operator==(const Boxes&) const = default;
};

void PrintTo(const Boxes& boxes, std::ostream* out) {
    *out << "{start " << boxes.start << ", update " << boxes.update << ", standby " << boxes.standby
         << "}";
}

constexpr std::pair<const char*, const char*> kUpdateOptions[] = {
    {"optUpdateAuto", "auto"}, {"optUpdateNotify", "tell"}, {"optUpdateNever", "never"}};
constexpr std::pair<const char*, const char*> kStartOptions[] = {
    {"optStartOff", "off"}, {"optStartAssistant", "assistant"}, {"optStartCorvane", "corvane"}};

// Each state of the entries on disk by its name in Boxes.
std::string StartName(StartAtLogin state) {
    return state == StartAtLogin::Corvane     ? "corvane"
           : state == StartAtLogin::Assistant ? "assistant"
                                              : "off";
}

class SettingDialogTest : public test::DialogTest {
  protected:
    void SetUp() override {
        test::DialogTest::SetUp();
        RemoveAutoStart();
        RemoveStartEntry(kBackgroundEntry);
        // The chat program the assistant's entry names, beside the program.
        test::WriteFile(program / "Parlette", "#!/bin/sh\n");
        store = std::make_unique<config::CModelConfig>();
        store->LoadSettings(app::App());
    }
    void TearDown() override {
        RemoveAutoStart();
        RemoveStartEntry(kBackgroundEntry);
        test::DialogTest::TearDown();
    }

    static void Click(ui::Window& dialog, const char* button) {
        dialog.FindControlAs<ui::Button>(button)->Click();
    }
    static Boxes Look(ui::Window& dialog) {
        // Parlette's dialog has only the start choice.
        const auto checked = [&](const char* name) {
            const auto* option = dialog.FindControlAs<ui::Option>(name);
            return option != nullptr && option->IsSelected();
        };
        const auto one_of = [&](const auto& options) {
            std::string chosen;
            for (const auto& [name, mode] : options) {
                if (checked(name)) {
                    chosen = chosen.empty() ? mode : "several";
                }
            }
            return chosen;
        };
        return {one_of(kStartOptions), one_of(kUpdateOptions), checked("optStandbyServer")};
    }
    // The update choice is clicked, as the user chooses it.
    static void Set(ui::Window& dialog, const Boxes& boxes) {
        for (const auto& [name, state] : kStartOptions) {
            if (boxes.start == state) {
                Click(dialog, name);
            }
        }
        for (const auto& [name, mode] : kUpdateOptions) {
            if (boxes.update == mode) {
                Click(dialog, name);
            }
        }
        dialog.FindControlAs<ui::Option>("optStandbyServer")->Selected(boxes.standby);
    }

    // Opens the dialog over no owner, lets `act` work on it and returns the
    // boxes it showed when it opened.
    Boxes Open(const std::function<void(ui::Window&)>& act) {
        Boxes shown;
        bool seen = false;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            seen = true;
            shown = Look(dialog);
            act(dialog);
        });
        ShowSettingDialog(0, *store);
        EXPECT_TRUE(seen);
        return shown;
    }

    Boxes Flags() const {
        return store->Locked([](const config::ModelStore& data) {
            const char* update = !data.auto_update ? "never" : data.auto_install ? "auto" : "tell";
            return Boxes{StartName(ReadStartAtLogin()), update, data.standby_server != 0};
        });
    }
    std::string UserConfig() const { return data / "Config.ini"; }

    std::unique_ptr<config::CModelConfig> store;
};

TEST_F(SettingDialogTest, AppliedOptionsAreStoredAndShownNextTime) {
    // Unchanged options: only the standby server is written, on every apply.
    EXPECT_EQ(Open([](ui::Window& dialog) { Click(dialog, "btnYes"); }),
              (Boxes{"off", "tell", false}));
    EXPECT_EQ(ini::ReadText(UserConfig(), "Setting", "StandbyServer", "-", 16), "0");
    EXPECT_FALSE(ini::HasKey(UserConfig(), "General", "CanUpdate"));

    Open([](ui::Window& dialog) {
        Set(dialog, {"corvane", "never", true});
        Click(dialog, "btnYes");
    });
    EXPECT_EQ(Flags(), (Boxes{"corvane", "never", true}));
    EXPECT_EQ(ini::ReadText(UserConfig(), "General", "CanUpdate", "-", 16), "0");
    EXPECT_EQ(ini::ReadText(UserConfig(), "Setting", "StandbyServer", "-", 16), "1");
    EXPECT_NE(test::ReadFile(AutoStartEntryPath())
                  .find("Exec=\"" + platform::RunningProgramFile() + "\" /autorun"),
              std::string::npos);

    // Opened again in the same run, it shows what was applied.
    EXPECT_EQ(Open([](ui::Window& dialog) {
                  Set(dialog, {"off", "tell", false});
                  Click(dialog, "btnYes");
              }),
              (Boxes{"corvane", "never", true}));
    EXPECT_EQ(Flags(), (Boxes{"off", "tell", false}));
    EXPECT_EQ(ini::ReadText(UserConfig(), "General", "CanUpdate", "-", 16), "1");
    EXPECT_EQ(ini::ReadText(UserConfig(), "Setting", "StandbyServer", "-", 16), "0");
    EXPECT_FALSE(fs::exists(AutoStartEntryPath()));
}

// Each start choice leaves exactly its own entry, and Parlette's dialog,
// reading the same entries, shows the same choice and applies another.
TEST_F(SettingDialogTest, TheStartChoiceKeepsOneEntryThatBothProgramsShow) {
    const fs::path autostart = fs::path(AutoStartEntryPath()).parent_path();
    const auto entries = [&] {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(autostart, error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };
    struct Case {
        const char* start;
        std::vector<std::string> entries;
    };
    const Case cases[] = {{"assistant", {kBackgroundEntryName}},
                          {"corvane", {kAutoStartEntryName}},
                          {"off", {}},
                          {"corvane", {kAutoStartEntryName}},
                          {"assistant", {kBackgroundEntryName}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        UsePack("skin_en.skin");
        Open([&](ui::Window& dialog) {
            Set(dialog, {c.start, "tell", false});
            Click(dialog, "btnYes");
        });
        EXPECT_EQ(Flags().start, c.start);
        EXPECT_EQ(entries(), c.entries);

        // Parlette's own pack holds its dialog.
        UsePack("skin_chat_en.skin");
        std::string shown;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            shown = Look(dialog).start;
            Click(dialog, "btnNo");
        });
        ShowStartAtLoginDialog(0);
        EXPECT_EQ(shown, c.start);
    }
    // Chosen in Parlette, shown by Corvane.
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        Click(dialog, "optStartCorvane");
        Click(dialog, "btnYes");
    });
    ShowStartAtLoginDialog(0);
    EXPECT_EQ(entries(), std::vector<std::string>{kAutoStartEntryName});
    UsePack("skin_en.skin");
    EXPECT_EQ(Open([](ui::Window& dialog) { Click(dialog, "btnNo"); }).start, "corvane");
}

// One update choice at a time: clicking one takes the others' marks away,
// clicking the chosen one keeps it; "2" stands for automatic installation.
// The spending caps: off while the gateway's file names none, shown in the
// file's currency, written into the file through the writer Parlette's
// settings use (so each dialog shows what the other applied), a cap that
// is no amount refused with the dialog left open and nothing stored, and
// Default clearing both. The line about unpriced calls is there.
TEST_F(SettingDialogTest, TheSpendingCapsGoIntoTheGatewaysFileAndBothProgramsShowThem) {
    fs::create_directories(data / ".kestrune");
    test::WriteFile(config::GatewayConfigFile(data.path()),
                    R"({"gateway":{"port":18789},"models":{"currency":"EUR"}})");
    const auto text = [](ui::Window& dialog, const char* name) {
        return dialog.FindControl(name)->GetText();
    };
    const auto fill = [](ui::Window& dialog, const char* daily, const char* monthly) {
        dialog.FindControl("edtDailyCap")->SetText(daily);
        dialog.FindControl("edtMonthlyCap")->SetText(monthly);
    };
    std::vector<std::string> messages;
    bool stayed_open = false;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        if (dialog.FindControl("edtDailyCap") == nullptr) {
            messages.push_back(dialog.FindControl("context")->GetText());
            Click(dialog, "btnYes");
            return;
        }
        EXPECT_EQ(text(dialog, "edtDailyCap"), "");
        EXPECT_EQ(text(dialog, "edtMonthlyCap"), "");
        EXPECT_EQ(text(dialog, "labDailyCurrency"), "EUR");
        EXPECT_EQ(text(dialog, "labMonthlyCurrency"), "EUR");
        EXPECT_EQ(text(dialog, "labCapNote"),
                  "Calls without a price are counted but never reach a cap.");
        fill(dialog, "1,5", "-3");
        dialog.FindControlAs<ui::Option>("optStandbyServer")->Selected(true);
        Click(dialog, "btnYes");
        stayed_open = ui::IsWindow(dialog.handle());
        EXPECT_FALSE(config::ReadSpendingCaps(data.path()).daily.has_value());
        EXPECT_FALSE(store->Locked([](const config::ModelStore& s) { return s.standby_server; }));
        fill(dialog, "1,5", "30");
        Click(dialog, "btnYes");
    });
    ShowSettingDialog(0, *store);
    EXPECT_TRUE(stayed_open);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], app::GetText("CapInvalid", "Message"));
    config::SpendingCaps caps = config::ReadSpendingCaps(data.path());
    EXPECT_EQ(caps.daily, 1.5);
    EXPECT_EQ(caps.monthly, 30.0);
    EXPECT_NE(test::ReadFile(config::GatewayConfigFile(data.path())).find("18789"),
              std::string::npos);

    // Parlette's settings (in its own pack) show them and change one;
    // Corvane's shows that.
    UsePack("skin_chat_en.skin");
    bool parlette_shown = false;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        parlette_shown = true;
        EXPECT_EQ(text(dialog, "edtDailyCap"), "1.5");
        EXPECT_EQ(text(dialog, "edtMonthlyCap"), "30");
        dialog.FindControl("edtMonthlyCap")->SetText("45");
        Click(dialog, "btnYes");
    });
    ShowStartAtLoginDialog(0);
    EXPECT_TRUE(parlette_shown);
    UsePack("skin_en.skin");
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        EXPECT_EQ(text(dialog, "edtDailyCap"), "1.5");
        EXPECT_EQ(text(dialog, "edtMonthlyCap"), "45");
        Click(dialog, "btnDefault");
        EXPECT_EQ(text(dialog, "edtDailyCap"), "");
        EXPECT_EQ(text(dialog, "edtMonthlyCap"), "");
        Click(dialog, "btnYes");
    });
    ShowSettingDialog(0, *store);
    ui::Window::SetModalHook(nullptr);
    caps = config::ReadSpendingCaps(data.path());
    EXPECT_FALSE(caps.daily.has_value());
    EXPECT_FALSE(caps.monthly.has_value());
    EXPECT_EQ(test::ReadFile(config::GatewayConfigFile(data.path())).find("usage"),
              std::string::npos);
}

TEST_F(SettingDialogTest, UpdateChoiceIsOneOfThree) {
    std::vector<std::string> seen;
    Open([&](ui::Window& dialog) {
        for (const char* option : {"optUpdateAuto", "optUpdateNever", "optUpdateNever",
                                   "optUpdateNotify", "optUpdateAuto"}) {
            Click(dialog, option);
            seen.push_back(Look(dialog).update);
        }
        Click(dialog, "btnYes");
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"auto", "never", "never", "tell", "auto"}));
    EXPECT_EQ(Flags(), (Boxes{"off", "auto", false}));
    EXPECT_EQ(ini::ReadText(UserConfig(), "General", "CanUpdate", "-", 16), "2");
    EXPECT_EQ(Open([](ui::Window& dialog) { Click(dialog, "btnNo"); }),
              (Boxes{"off", "auto", false}));
}

TEST_F(SettingDialogTest, DefaultsThenClosingWithoutApplyingChangesNothing) {
    WriteAutoStart(platform::RunningProgramFile(), "Corvane");
    Open([](ui::Window& dialog) {
        Set(dialog, {"corvane", "never", true});
        Click(dialog, "btnYes");
    });
    const std::string config_before = test::ReadFile(UserConfig());
    const std::string entry_before = test::ReadFile(AutoStartEntryPath());
    const std::vector<std::function<void(ui::Window&)>> closings = {
        [](ui::Window& dialog) { Click(dialog, "btnNo"); },
        [](ui::Window& dialog) { Click(dialog, "btnClose"); },
        [](ui::Window& dialog) { test::PressKey(dialog, GDK_KEY_Escape); },
    };
    for (std::size_t i = 0; i < closings.size(); ++i) {
        SCOPED_TRACE(i);
        Boxes after_default;
        Open([&](ui::Window& dialog) {
            Click(dialog, "btnDefault");
            after_default = Look(dialog);
            closings[i](dialog);
        });
        EXPECT_EQ(after_default, (Boxes{"off", "tell", false}));
        EXPECT_EQ(Flags(), (Boxes{"corvane", "never", true}));
        EXPECT_EQ(test::ReadFile(UserConfig()), config_before);
        EXPECT_EQ(test::ReadFile(AutoStartEntryPath()), entry_before);
    }
}

// Where the keys are kept, once the start-up worker knows it; a line that
// would guess stays empty.
TEST_F(SettingDialogTest, ALineSaysWhereKeysAreKept) {
    const std::string user_config = app::App().DataPath("Config.ini");
    struct Case {
        const char* name;
        std::shared_ptr<const app::SecretStore> secrets;
        std::string shown;
    };
    const Case cases[] = {
        {"not known yet", nullptr, ""},
        {"no keyring", std::make_shared<const app::SecretStore>(user_config),
         "Keys are stored in: a private file in your data folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->Locked([&](config::ModelStore& data) { data.secrets = c.secrets; });
        std::string shown = "(not seen)";
        Open([&](ui::Window& dialog) {
            shown = dialog.FindControl("txtSecretPlace")->GetText();
            Click(dialog, "btnNo");
        });
        EXPECT_EQ(shown, c.shown);
    }
}

// What an organisation locks: the update choice (never), the standby
// server, the proxy and the daily spending cap; the proxy's address and the
// monthly cap are only preset.
class ManagedSettingDialogTest : public SettingDialogTest {
  protected:
    void SetUp() override {
        SettingDialogTest::SetUp();
        app::App().policy = std::make_shared<const app::SettingsPolicy>(app::SettingsPolicy::Parse(
            "[Preset]\nProxyAddress=proxy.example.org:3128\nMonthlySpendingCap=200\n"
            "[Locked]\nCanUpdate=0\nStandbyServer=1\nProxyMode=manual\n"
            "DailySpendingCap=20\n"));
        store = std::make_unique<config::CModelConfig>();
        store->LoadSettings(app::App());
    }
    void TearDown() override {
        app::App().policy.reset();
        SettingDialogTest::TearDown();
    }

    static bool Enabled(ui::Window& dialog, const char* name) {
        return dialog.FindControl(name)->IsEnabled();
    }
};

TEST_F(ManagedSettingDialogTest, LockedControlsAreDisabledAndSaySoWhatever) {
    // The user's own choices, which the lock outweighs.
    test::WriteFile(
        UserConfig(),
        "[General]\nCanUpdate=2\n[Setting]\nStandbyServer=0\n[Network]\nProxyMode=none\n");
    store = std::make_unique<config::CModelConfig>();
    store->LoadSettings(app::App());
    const std::string managed = app::GetText("ManagedByOrganisation", "UI");
    ASSERT_EQ(managed, "Managed by your organisation");
    const Boxes shown = Open([&](ui::Window& dialog) {
        for (const char* name :
             {"optUpdateAuto", "optUpdateNotify", "optUpdateNever", "optStandbyServer",
              "optProxySystem", "optProxyManual", "optProxyNone"}) {
            EXPECT_FALSE(Enabled(dialog, name)) << name;
        }
        EXPECT_TRUE(dialog.FindControlAs<ui::Option>("optProxyManual")->IsSelected());
        // Preset, not locked: the user may change it.
        EXPECT_TRUE(Enabled(dialog, "edtProxyAddress"));
        EXPECT_EQ(dialog.FindControlAs<ui::Edit>("edtProxyAddress")->GetText(),
                  "proxy.example.org:3128");
        EXPECT_TRUE(Enabled(dialog, "optStartOff"));
        EXPECT_TRUE(dialog.FindControl("labUpdate")->GetText().ends_with(managed));
        EXPECT_TRUE(dialog.FindControl("lblNetwork")->GetText().ends_with(managed));
        EXPECT_FALSE(dialog.FindControl("lblProxyAddress")->GetText().ends_with(managed));
        // The defaults leave what is locked as it is.
        Click(dialog, "btnDefault");
        EXPECT_EQ(Look(dialog), (Boxes{"off", "never", true}));
        EXPECT_TRUE(dialog.FindControlAs<ui::Option>("optProxyManual")->IsSelected());
        dialog.FindControlAs<ui::Edit>("edtProxyAddress")->SetText("other.example.org:8080");
        Click(dialog, "btnYes");
    });
    EXPECT_EQ(shown, (Boxes{"off", "never", true}));
    EXPECT_EQ(Flags(), (Boxes{"off", "never", true}));
    // Nothing locked was written over; the preset became the user's own.
    EXPECT_EQ(ini::ReadText(UserConfig(), "General", "CanUpdate", "", 16), "2");
    EXPECT_EQ(ini::ReadText(UserConfig(), "Network", "ProxyMode", "", 16), "none");
    EXPECT_EQ(ini::ReadText(UserConfig(), "Network", "ProxyAddress", "", 64),
              "other.example.org:8080");
    EXPECT_EQ(provision::CurrentNetworkSettings().mode, provision::ProxyMode::Manual);
}

// A locked cap shows the policy's amount in a disabled field whatever the
// gateway's file held, and stays; the preset one is a default the user
// changes, which makes the caps the user's own choice.
TEST_F(ManagedSettingDialogTest, ALockedSpendingCapIsShownDisabledAndKept) {
    fs::create_directories(data / ".kestrune");
    test::WriteFile(config::GatewayConfigFile(data.path()),
                    R"({"gateway":{"port":18789},"usage":{"dailyCap":500}})");
    const std::string managed = app::GetText("ManagedByOrganisation", "UI");
    bool seen = false;
    Open([&](ui::Window& dialog) {
        seen = true;
        EXPECT_FALSE(Enabled(dialog, "edtDailyCap"));
        EXPECT_EQ(dialog.FindControl("edtDailyCap")->GetText(), "20");
        EXPECT_TRUE(Enabled(dialog, "edtMonthlyCap"));
        EXPECT_EQ(dialog.FindControl("edtMonthlyCap")->GetText(), "200");
        EXPECT_TRUE(dialog.FindControl("labCaps")->GetText().ends_with(managed))
            << dialog.FindControl("labCaps")->GetText();
        // The defaults empty only the cap the user may change.
        Click(dialog, "btnDefault");
        EXPECT_EQ(dialog.FindControl("edtDailyCap")->GetText(), "20");
        EXPECT_EQ(dialog.FindControl("edtMonthlyCap")->GetText(), "");
        // What a disabled field could still be given does not count.
        dialog.FindControl("edtDailyCap")->SetText("1");
        dialog.FindControl("edtMonthlyCap")->SetText("300");
        Click(dialog, "btnYes");
    });
    EXPECT_TRUE(seen);
    const config::SpendingCaps caps = config::ReadSpendingCaps(data.path());
    EXPECT_EQ(caps.daily, 20.0);
    EXPECT_EQ(caps.monthly, 300.0);
    EXPECT_EQ(app::ReadSetting(app::App(), app::settings::kSpendingCapsChosen), 1);
}

// Pictures of the dialog with locked settings, left to right and right to
// left, into the build's screenshots/ folder.
TEST_F(ManagedSettingDialogTest, PicturesOfLockedSettings) {
    fs::create_directories(SCREENSHOTS_DIR);
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        const std::string out = std::string(SCREENSHOTS_DIR "/settings_policy_") + suffix + ".png";
        fs::remove(out);
        Open([&](ui::Window& dialog) {
            test::WaitUntilShown(*dialog.FindControl("lblNetwork"));
            Pump(200);
            EXPECT_TRUE(lumbra::test::SaveWindowPicture(dialog, out));
            Click(dialog, "btnNo");
        });
        EXPECT_TRUE(fs::exists(out));
    }
}

// A real keyring on a session bus of the test's own. The process's bus is
// the one its first connection found, so the bus is named before the
// display is opened.
// Its suite is registered after every other of this file and so runs last:
// the bus it leaves behind is gone, and a later dialog that asks it ends the
// process.
class KeyringSettingDialogTest : public SettingDialogTest {
  protected:
    void SetUp() override {
        session_ = std::make_unique<test::KeyringSession>(session_folder_.path(), true);
        ASSERT_TRUE(session_->ready());
        bus_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", session_->address());
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(connection, nullptr);
        // The bus ends before the process does; GLib would end the process
        // with it.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has_owner = FALSE;
        if (owned != nullptr) {
            g_variant_get(owned, "(b)", &has_owner);
            g_variant_unref(owned);
        }
        g_object_unref(connection);
        if (!has_owner) {
            GTEST_SKIP() << "this process was already on another session bus";
        }
        SettingDialogTest::SetUp();
    }
    void TearDown() override {
        SettingDialogTest::TearDown();
        bus_.reset();
        session_.reset();
    }

  private:
    test::TempDir session_folder_;
    std::unique_ptr<test::KeyringSession> session_;
    std::unique_ptr<test::ScopedEnv> bus_;
};

// The line names the keyring; pictures of both lines go to the screenshots
// folder.
TEST_F(KeyringSettingDialogTest, TheLineNamesTheKeyringAndPicturesShowBothLines) {
    const std::string user_config = app::App().DataPath("Config.ini");
    auto keyring = std::make_shared<const app::SecretStore>(app::SecretStore::Open(app::App()));
    ASSERT_EQ(keyring->place(), app::SecretPlace::kKeyring);
    fs::create_directories(SCREENSHOTS_DIR);
    const std::pair<std::shared_ptr<const app::SecretStore>, const char*> cases[] = {
        {keyring, "settings_keys_in_keyring.png"},
        {std::make_shared<const app::SecretStore>(user_config), "settings_keys_in_file.png"},
    };
    for (const auto& [secrets, picture] : cases) {
        store->Locked([&](config::ModelStore& data) { data.secrets = secrets; });
        std::string shown;
        Open([&](ui::Window& dialog) {
            shown = dialog.FindControl("txtSecretPlace")->GetText();
            Pump(300);
            EXPECT_TRUE(lumbra::test::SaveWindowPicture(
                dialog, std::string(SCREENSHOTS_DIR "/") + picture));
            Click(dialog, "btnNo");
        });
        if (secrets == keyring) {
            EXPECT_EQ(shown, "Keys are stored in: the desktop keyring");
        }
    }
}

TEST_F(SettingDialogTest, AfterARestartUpdatesAreOnAndTheStandbyServerOff) {
    test::WriteFile(UserConfig(), "[General]\nCanUpdate=0\n[Setting]\nStandbyServer=1\n");
    store = std::make_unique<config::CModelConfig>();
    store->LoadSettings(app::App());
    EXPECT_EQ(Open([](ui::Window& dialog) { Click(dialog, "btnNo"); }),
              (Boxes{"off", "tell", false}));
}

TEST_F(SettingDialogTest, EntryOfADeletedProgramShowsOffAndIsRewrittenOnApply) {
    test::TempDir old_install;
    const std::string old_program = old_install / "Corvane";
    test::WriteFile(old_program, "#!/bin/sh\n");
    ASSERT_TRUE(WriteAutoStart(old_program, "Corvane"));
    fs::remove(old_program);

    EXPECT_EQ(Open([](ui::Window& dialog) {
                  Click(dialog, "optStartCorvane");
                  Click(dialog, "btnYes");
              }),
              (Boxes{"off", "tell", false}));
    EXPECT_TRUE(ReadAutoStart());
    const std::string entry = test::ReadFile(AutoStartEntryPath());
    EXPECT_NE(entry.find("Exec=\"" + platform::RunningProgramFile() + "\" /autorun"),
              std::string::npos)
        << entry;
    EXPECT_EQ(entry.find(old_program), std::string::npos);
}

TEST_F(SettingDialogTest, ConfigurationRequestsGoToTheStandbyServerOnceChosen) {
    // The primary server is gone; the standby server answers.
    test::WriteFile(data / "creds.json", R"({"aid":"acct","ak":"AK","sk":"SK","bucket":"b"})");
    const test::LoopbackPeer standby(
        "server/peers/config_server.js",
        {"--settings", DIST_DIR "/deployment.ini", "--credentials", data / "creds.json"});
    app::AppContext& context = app::App();
    context.deployment.config_server_base = "http://127.0.0.1:1";
    context.deployment.config_page = "http://127.0.0.1:1/api/config";
    context.deployment.standby_server_base = standby.Url();
    const config::FetchControl quick{std::chrono::milliseconds(5000), nullptr};
    const auto fetch = [&] { return config::FetchServerConfig(context, *store, {}, quick); };
    const auto choose = [&](bool use_standby) {
        Open([&](ui::Window& dialog) {
            dialog.FindControlAs<ui::Option>("optStandbyServer")->Selected(use_standby);
            Click(dialog, "btnYes");
        });
    };

    EXPECT_FALSE(fetch());
    choose(true);
    EXPECT_TRUE(fetch());
    choose(false);
    EXPECT_FALSE(fetch());
}

TEST(ServerRequestAddress, StandbySwapsEveryPrimaryBaseAndBackAgain) {
    app::DeploymentSettings deployment;
    deployment.config_server_base = "https://cfg.example";
    deployment.standby_server_base = "https://cfg2.example:8443";
    const std::string address = "https://cfg.example/api/config?back=https://cfg.example/x";
    EXPECT_EQ(config::ServerRequestAddress(address, deployment, true),
              "https://cfg2.example:8443/api/config?back=https://cfg2.example:8443/x");
    EXPECT_EQ(config::ServerRequestAddress(address, deployment, false), address);
    deployment.standby_server_base.clear();  // no standby server: the primary one serves
    EXPECT_EQ(config::ServerRequestAddress(address, deployment, true), address);
}

// The network group: one proxy choice at a time, the manual address with its
// login, and the extra authority file; the password lies beside the
// providers' keys, not in the network section.
TEST_F(SettingDialogTest, NetworkChoicesAreStoredAndShownNextTime) {
    const auto edit = [](ui::Window& dialog, const char* name) {
        return dialog.FindControlAs<ui::Edit>(name);
    };
    const auto choices = [](ui::Window& dialog) {
        std::string on;
        for (const char* name : {"optProxySystem", "optProxyManual", "optProxyNone"}) {
            on += dialog.FindControlAs<ui::Option>(name)->IsSelected() ? '1' : '0';
        }
        return on;
    };
    const std::string ca_file = data / "corp-ca.pem";
    test::WriteFile(ca_file, "-----BEGIN CERTIFICATE-----\n");
    std::string shown;
    Open([&](ui::Window& dialog) {
        shown = choices(dialog);
        dialog.FindControlAs<ui::Option>("optProxyManual")->Selected(true);
        edit(dialog, "edtProxyAddress")->SetText("proxy.example:3128");
        edit(dialog, "edtProxyUser")->SetText("ana");
        edit(dialog, "edtProxyPassword")->SetText("s3cret=;x");
        edit(dialog, "edtExtraCaFile")->SetText(ca_file);
        Click(dialog, "btnYes");
    });
    EXPECT_EQ(shown, "100");
    const provision::NetworkSettings stored = provision::ReadNetworkSettings(UserConfig());
    EXPECT_EQ(stored.mode, provision::ProxyMode::Manual);
    EXPECT_EQ(stored.proxy_address, "proxy.example:3128");
    EXPECT_EQ(stored.proxy_user, "ana");
    EXPECT_EQ(stored.proxy_password.reveal(), "s3cret=;x");
    EXPECT_EQ(stored.extra_ca_file, ca_file);
    EXPECT_EQ(ini::ReadText(UserConfig(), "Setting", "ProxyPassword", "", 64), "s3cret=;x");
    EXPECT_FALSE(ini::HasKey(UserConfig(), "Network", "ProxyPassword"));

    std::string password_shown;
    Open([&](ui::Window& dialog) {
        shown = choices(dialog);
        password_shown = edit(dialog, "edtProxyPassword")->GetText();
        // Turning the chosen one off keeps it on; choosing another turns it off.
        dialog.FindControlAs<ui::Option>("optProxyManual")->Selected(false);
        EXPECT_EQ(choices(dialog), "010");
        dialog.FindControlAs<ui::Option>("optProxyNone")->Selected(true);
        EXPECT_EQ(choices(dialog), "001");
        edit(dialog, "edtProxyPassword")->SetText("");
        Click(dialog, "btnYes");
    });
    EXPECT_EQ(shown, "010");
    EXPECT_EQ(password_shown, "s3cret=;x");
    EXPECT_EQ(provision::ReadNetworkSettings(UserConfig()).mode, provision::ProxyMode::None);
    EXPECT_FALSE(ini::HasKey(UserConfig(), "Setting", "ProxyPassword"));
}

// The stored proxy password is only ever replaced by what the user typed:
// switching the proxy off, or pressing OK while the dialog never read it
// (no manual login in use), keeps it for the day the login is used again.
TEST_F(SettingDialogTest, TheProxyPasswordIsKeptUntilTheUserClearsIt) {
    const auto edit = [](ui::Window& dialog, const char* name) {
        return dialog.FindControlAs<ui::Edit>(name);
    };
    // Without a keyring in these tests, the password lives in the private
    // file.
    const auto stored_password = [&] {
        return ini::ReadText(UserConfig(), "Setting", "ProxyPassword", "", 64);
    };
    Open([&](ui::Window& dialog) {
        dialog.FindControlAs<ui::Option>("optProxyManual")->Selected(true);
        edit(dialog, "edtProxyAddress")->SetText("proxy.example:3128");
        edit(dialog, "edtProxyUser")->SetText("ana");
        edit(dialog, "edtProxyPassword")->SetText("kept-1");
        Click(dialog, "btnYes");
    });
    const std::vector<std::pair<const char*, std::function<void(ui::Window&)>>> steps = {
        {"Manual to None, OK",
         [](ui::Window& dialog) {
             dialog.FindControlAs<ui::Option>("optProxyNone")->Selected(true);
             Click(dialog, "btnYes");
         }},
        {"OK with nothing changed while None is chosen",
         [](ui::Window& dialog) { Click(dialog, "btnYes"); }},
        {"back to Manual without typing the password",
         [](ui::Window& dialog) {
             dialog.FindControlAs<ui::Option>("optProxyManual")->Selected(true);
             Click(dialog, "btnYes");
         }},
    };
    for (const auto& [label, step] : steps) {
        SCOPED_TRACE(label);
        Open(step);
        EXPECT_EQ(stored_password(), "kept-1");
    }
    // Cleared by the user: gone.
    Open([&](ui::Window& dialog) {
        EXPECT_EQ(edit(dialog, "edtProxyPassword")->GetText(), "kept-1");
        edit(dialog, "edtProxyPassword")->SetText("");
        Click(dialog, "btnYes");
    });
    EXPECT_EQ(stored_password(), "");
}

// A certificate authority file that is not there is not saved without a
// word: the dialog says so and stays open; Browse… fills the field with the
// chosen file.
TEST_F(SettingDialogTest, AMissingAuthorityFileIsRefusedAndBrowseFillsTheField) {
    const std::string missing = data / "no-such-ca.pem";
    const std::string chosen = data / "chosen-ca.pem";
    test::WriteFile(chosen, "-----BEGIN CERTIFICATE-----\n");
    std::string message;
    bool still_open = false;
    std::string browsed;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        if (dialog.FindControl("edtExtraCaFile") == nullptr) {
            message = dialog.FindControl("context")->GetText();  // the message box
            Click(dialog, "btnYes");
            return;
        }
        dialog.FindControlAs<ui::Edit>("edtExtraCaFile")->SetText(missing);
        Click(dialog, "btnYes");
        still_open = gtk_widget_get_visible(GTK_WIDGET(dialog.gtk_window()));
        ui::SetNextFolderAnswer(chosen);
        Click(dialog, "btnBrowseCaFile");
        browsed = dialog.FindControlAs<ui::Edit>("edtExtraCaFile")->GetText();
        Click(dialog, "btnYes");
    });
    ShowSettingDialog(0, *store);
    ui::Window::SetModalHook(nullptr);
    EXPECT_NE(message.find(missing), std::string::npos) << message;
    EXPECT_TRUE(still_open);
    EXPECT_EQ(browsed, chosen);
    EXPECT_EQ(provision::ReadNetworkSettings(UserConfig()).extra_ca_file, chosen);
}

// The either-or choices are radio buttons: a screen reader says so, and
// choosing one leaves the others.
TEST_F(SettingDialogTest, EitherOrChoicesAreRadioButtons) {
    Open([](ui::Window& dialog) {
        for (const char* name : {"optStartOff", "optStartAssistant", "optStartCorvane",
                                 "optUpdateAuto", "optUpdateNotify", "optUpdateNever",
                                 "optProxySystem", "optProxyManual", "optProxyNone"}) {
            EXPECT_TRUE(GTK_IS_RADIO_BUTTON(dialog.FindControl(name)->widget())) << name;
        }
        Click(dialog, "btnNo");
    });
}

// Pictures of the dialog with its network group filled in, left to right and
// right to left, into the build's screenshots/ folder.
TEST_F(SettingDialogTest, PicturesOfTheNetworkGroup) {
    fs::create_directories(SCREENSHOTS_DIR);
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        const std::string out = std::string(SCREENSHOTS_DIR "/settings_network_") + suffix + ".png";
        fs::remove(out);
        Open([&](ui::Window& dialog) {
            dialog.FindControlAs<ui::Option>("optProxyManual")->Selected(true);
            dialog.FindControlAs<ui::Edit>("edtProxyAddress")->SetText("proxy.example.org:3128");
            dialog.FindControlAs<ui::Edit>("edtProxyUser")->SetText("ana");
            dialog.FindControlAs<ui::Edit>("edtProxyPassword")->SetText("secret");
            dialog.FindControlAs<ui::Edit>("edtExtraCaFile")->SetText("/etc/ssl/corp-ca.pem");
            // Closed with Cancel below: the file need not exist.
            test::WaitUntilShown(*dialog.FindControl("lblNetwork"));
            Pump(200);
            EXPECT_TRUE(lumbra::test::SaveWindowPicture(dialog, out));
            Click(dialog, "btnNo");
        });
        EXPECT_TRUE(fs::exists(out));
    }
}

}  // namespace
}  // namespace lumbra::dialogs
