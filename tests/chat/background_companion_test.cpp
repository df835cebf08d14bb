// Parlette's life in the background with the real desktop services, each
// started by the test on a session bus of its own: a notification service
// (dunst) and a status-icon watcher with a host (the status-notifier-item
// tools). The companion is driven as the main window drives it.

#include "chat/background_companion.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <tuple>

#include "app/app_context.h"
#include "app/message_dialog.h"
#include "app/settings_layout.h"
#include "dialog_test_support.h"
#include "platform/process.h"
#include "support/private_session_bus.h"

namespace lumbra::test {
namespace {

// A program's standard output, run on a thread of its own while the UI
// thread keeps answering (the program may be asking this very process).
std::string Output(const std::string& command) {
    auto done = std::async(std::launch::async, [command] {
        std::string out;
        if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                out.append(buffer, got);
            }
            ::pclose(pipe);
        }
        return out;
    });
    UiTest::PumpUntil(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000);
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? done.get() : "";
}

class BackgroundCompanionTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(bus.ready()) << "no session bus of our own";
        app::App().program = app::ProgramKind::Parlette;
        app::App().product_name = "Parlette";
    }

    chat::CompanionWindow Window() {
        return chat::CompanionWindow{
            .is_active = [this] { return active; },
            .show = [this] { ++shown; },
            .hide = [this] { ++hidden; },
            .close = [this] { ++closed; },
            .run_script = [this](const std::string& script) { scripts.push_back(script); },
            .try_again = [] {},
            .pause_or_resume = [] {},
            .stop_assistant = [] {},
            .open_usage = [this] { ++usage_opened; },
            .settings = [] {},
        };
    }

    std::unique_ptr<chat::BackgroundCompanion> Companion() {
        return std::make_unique<chat::BackgroundCompanion>(
            0, "http://127.0.0.1:9/", [] { return std::string(); }, Window());
    }

    PrivateSessionBus bus;
    bool active = false;
    int shown = 0;
    int hidden = 0;
    int closed = 0;
    int usage_opened = 0;
    std::vector<std::string> scripts;
};

int Count(const std::string& what) {
    const std::string out = Output("dunstctl count " + what);
    return out.empty() ? -1 : std::atoi(out.c_str());
}

// A finished reply is told only while the chat is not the window in front;
// the notification names the conversation and its first line, and a click
// on it opens that conversation in the window.
TEST_F(BackgroundCompanionTest, AReplyIsToldOnlyWhenTheChatIsElsewhereAndAClickOpensIt) {
    ASSERT_TRUE(bus.Start("/usr/bin/dunst"));
    ASSERT_TRUE(PumpUntil([] { return Count("displayed") == 0; }, 15000)) << "dunst did not start";
    auto companion = Companion();
    const chat::GatewayEvent finished{
        "reply-finished",
        R"({"conversation":"abc123","title":"Trip to Lyon","firstLine":"Here is your plan."})"};

    active = true;
    companion->OnGatewayEvent(finished);
    Pump(1500);
    EXPECT_EQ(Count("displayed"), 0) << "told while the chat was in front";
    EXPECT_EQ(Count("history"), 0);

    active = false;
    companion->OnGatewayEvent(finished);
    ASSERT_TRUE(PumpUntil([] { return Count("displayed") == 1; }, 10000));
    // The default action is the click.
    Output("dunstctl action 0");
    ASSERT_TRUE(PumpUntil([&] { return !scripts.empty(); }, 10000)) << "the click did nothing";
    EXPECT_GE(shown, 1);
    EXPECT_NE(scripts.back().find("conversation="), std::string::npos) << scripts.back();
    EXPECT_NE(scripts.back().find("\"abc123\""), std::string::npos) << scripts.back();
    Output("dunstctl close-all");
    const std::string history = Output("dunstctl history");
    EXPECT_NE(history.find("Trip to Lyon"), std::string::npos) << history;
    EXPECT_NE(history.find("Here is your plan."), std::string::npos) << history;

    // The user turned this kind off in the settings: nothing is told.
    app::WriteSetting(app::App(), app::settings::kNotifyReplies, 0);
    companion->OnGatewayEvent(finished);
    Pump(1500);
    EXPECT_EQ(Count("displayed"), 0) << "told though turned off";
}

// Without a status-icon host nothing pretends: no icon, and the first close
// by the user asks whether to keep running in the background; the answer is
// kept, so the next close does not ask again.
TEST_F(BackgroundCompanionTest, WithoutAStatusIconHostTheFirstCloseAsksOnce) {
    auto companion = Companion();
    EXPECT_FALSE(companion->has_status_icon());
    int asked = 0;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        ++asked;
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    EXPECT_TRUE(companion->OnCloseRequested());
    EXPECT_TRUE(companion->OnCloseRequested());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(hidden, 2);
    EXPECT_EQ(app::ReadSetting(app::App(), app::settings::kKeepRunning), 1);
    // Quit ends the program whatever was chosen.
    companion->Quit();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(companion->OnCloseRequested());
}

// With a watcher and a host on the bus, the icon is there with the state in
// its title, its menu's "Open chat" brings the window back and its "Usage"
// opens the usage page there.
TEST_F(BackgroundCompanionTest, TheStatusIconShowsTheStateAndItsMenuOpensTheChat) {
    ASSERT_TRUE(bus.Start("/usr/bin/status-notifier-watcher"));
    ASSERT_TRUE(bus.Start("/usr/bin/gtk-sni-tray-standalone"));
    const std::string host_query =
        "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
        "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
        "org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered";
    ASSERT_TRUE(
        PumpUntil([&] { return Output(host_query).find("true") != std::string::npos; }, 20000))
        << "no status-icon host came up";
    auto companion = Companion();
    ASSERT_TRUE(companion->has_status_icon());
    companion->GatewayAnswers();
    EXPECT_EQ(companion->status_icon()->title(), "Parlette: Running");

    // The item as the host sees it: its bus name and path, then its title
    // and its menu.
    std::string items;
    ASSERT_TRUE(PumpUntil(
        [&] {
            items = Output(
                "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
                "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
                "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
            return items.find("':") != std::string::npos;
        },
        10000))
        << items;
    // An item is named by its bus name, with its object's path or without
    // (then the path is the object that holds the item's menu).
    std::smatch found;
    ASSERT_TRUE(std::regex_search(items, found, std::regex(R"('(:[^'/]+)(/[^']*)?')"))) << items;
    const std::string service = found[1];
    std::string path = found[2];
    if (path.empty()) {
        const std::string tree =
            Output("gdbus introspect --session --recurse --dest " + service + " --object-path /");
        std::smatch node;
        ASSERT_TRUE(std::regex_search(tree, node,
                                      std::regex(R"(node (/[^ \n]+) \{[\s\S]*?node \1/Menu \{)")))
            << tree;
        path = node[1];
    }
    const std::string item = "gdbus call --session --dest " + service + " --object-path " + path;
    EXPECT_NE(
        Output(item + " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "
                      "Title")
            .find("Parlette: Running"),
        std::string::npos);
    const std::string menu_answer = Output(
        item + " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu");
    std::smatch menu_path;
    ASSERT_TRUE(std::regex_search(menu_answer, menu_path, std::regex(R"(objectpath '([^']+)')")))
        << menu_answer;
    const std::string menu = "gdbus call --session --dest " + service + " --object-path " +
                             std::string(menu_path[1]) + " --method com.canonical.dbusmenu.";
    const std::string layout = Output(menu + "GetLayout -- 0 -1 '@as []'");
    std::smatch open_item;
    ASSERT_TRUE(std::regex_search(layout, open_item,
                                  std::regex(R"(\((\d+), \{[^}]*'label': <'Open chat'>)")))
        << layout;
    Output(menu + "Event " + std::string(open_item[1]) + " clicked '<0>' 0");
    EXPECT_TRUE(PumpUntil([&] { return shown >= 1; }, 5000)) << "Open chat did nothing";
    std::smatch usage_item;
    ASSERT_TRUE(
        std::regex_search(layout, usage_item, std::regex(R"(\((\d+), \{[^}]*'label': <'Usage'>)")))
        << layout;
    Output(menu + "Event " + std::string(usage_item[1]) + " clicked '<0>' 0");
    EXPECT_TRUE(PumpUntil([&] { return usage_opened == 1; }, 5000)) << "Usage did nothing";
}

// Pictures of the background's faces, English and Arabic, into the build's
// screenshots/ folder: the status icon's menu in the host's bar, a reply's
// notification, and the question asked where no icon can be shown.
TEST_F(BackgroundCompanionTest, Pictures) {
    const std::string shots = SCREENSHOTS_DIR;
    std::filesystem::create_directories(shots);
    const auto grab = [&](const std::string& name) {
        Output(std::string(DIST_DIR "/../tools/screengrab ") + shots + "/" + name);
    };
    // The question, asked where no host is: before the watcher starts.
    for (const auto& [suffix, pack, code] :
         {std::tuple{"en", "skin_en.skin", 0u}, std::tuple{"ar", "skin_ar.skin", 864u}}) {
        app::App().language_code = code;
        UsePack(pack);
        app::WriteSetting(app::App(), app::settings::kKeepRunning, -1);
        chat::CompanionWindow window = Window();
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            Pump(800);  // drawn once it is on the screen
            SaveWindowPicture(dialog, shots + "/parlette_keep_running_question_" + suffix + ".png");
            dialog.FindControlAs<ui::Button>("btnClose")->Click();
        });
        chat::BackgroundCompanion without_icon(
            0, "http://127.0.0.1:9/", [] { return std::string(); }, window);
        ASSERT_FALSE(without_icon.has_status_icon());
        without_icon.OnCloseRequested();
    }
    ui::Window::SetModalHook(nullptr);
    ASSERT_TRUE(bus.Start("/usr/bin/status-notifier-watcher"));
    ASSERT_TRUE(bus.Start("/usr/bin/gtk-sni-tray-standalone"));
    ASSERT_TRUE(bus.Start("/usr/bin/dunst"));
    for (const auto& [suffix, pack, code] :
         {std::tuple{"en", "skin_en.skin", 0u}, std::tuple{"ar", "skin_ar.skin", 864u}}) {
        SCOPED_TRACE(suffix);
        app::App().language_code = code;
        UsePack(pack);
        ASSERT_TRUE(PumpUntil(
            [] {
                return Output(
                           "gdbus call --session --dest org.kde.StatusNotifierWatcher "
                           "--object-path /StatusNotifierWatcher --method "
                           "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
                           "IsStatusNotifierHostRegistered")
                           .find("true") != std::string::npos;
            },
            20000));
        auto companion = Companion();
        ASSERT_TRUE(companion->has_status_icon());
        companion->GatewayAnswers();
        Pump(1500);
        // The host's bar runs along the top; the icon is its first.
        Output("xdotool mousemove 14 14 click 3");
        Pump(1500);
        grab(std::string("parlette_status_icon_menu_") + suffix + ".png");
        Output("xdotool key Escape");
        active = false;
        companion->OnGatewayEvent(
            {"reply-finished",
             code == 0
                 ? R"({"conversation":"abc123","title":"Trip to Lyon","firstLine":"Here is your plan for Saturday."})"
                 : R"({"conversation":"abc123","title":"رحلة إلى ليون","firstLine":"إليك خطة يوم السبت."})"});
        PumpUntil([] { return Count("displayed") >= 1; }, 10000);
        Pump(1000);
        grab(std::string("parlette_notification_") + suffix + ".png");
        Output("dunstctl close-all");
        companion.reset();
    }
}

}  // namespace
}  // namespace lumbra::test
