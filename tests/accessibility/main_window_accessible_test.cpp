// Corvane as a screen reader and a keyboard user meet it: the real program
// with its product page, started in English, Arabic and Japanese. Read
// through AT-SPI, the window is named, every button of its title bar and of
// the page has a name in the language, the page has its landmarks and a
// heading, a message box is an alert with its text, and the main menu opens
// from the keyboard with named items.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "atspi_session.h"
#include "dialog_test_support.h"
#include "support/x_screen.h"
#include "ui/ui_thread.h"

namespace lumbra::test {
namespace {

class CorvaneAccessibleTest : public UiTest {
  protected:
    // Starts Corvane from the build's program folder with a home of its own
    // whose settings hold the language `lcid` (as the language menu stores
    // it: an Arabic locale alone does not choose Arabic).
    void Start(int lcid) {
        home = std::make_unique<TempDir>();
        std::filesystem::create_directories(*home / ".local/share/LumbraKestrune");
        WriteFile(*home / ".local/share/LumbraKestrune/Config.ini",
                  "[Setting]\nLCID=" + std::to_string(lcid) + "\n");
        const std::string locale = "LANG=C.UTF-8";
        const std::string home_env = "HOME=" + home->path();
        const std::string config = "XDG_CONFIG_HOME=" + (*home / ".config");
        const std::string data = "XDG_DATA_HOME=" + (*home / ".local/share");
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text = *entry;
            if (text.rfind("LANG=", 0) != 0 && text.rfind("LC_", 0) != 0 &&
                text.rfind("HOME=", 0) != 0 && text.rfind("XDG_", 0) != 0 &&
                text.rfind("NO_AT_BRIDGE=", 0) != 0) {
                env.emplace_back(text);
            }
        }
        for (const std::string& entry : {locale, home_env, config, data}) {
            env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const char* argv[] = {DIST_DIR "/Corvane", nullptr};
        GError* error = nullptr;
        GPid child = 0;
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), envp.data(),
                                  G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, &error))
            << (error != nullptr ? error->message : "");
        pid = child;
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 250 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            pid = 0;
        }
        UiTest::TearDown();
    }

    // Reads the program's tree until `ready` holds for it (at most 40 s).
    std::vector<AccessibleNode> ReadUntil(
        const std::function<bool(const std::vector<AccessibleNode>&)>& ready) {
        std::vector<AccessibleNode> nodes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        do {
            nodes = ReadAccessibleTree({pid});
            if (ready(nodes) || !AccessibilityBusAnswers()) {
                break;
            }
            Pump(200);
        } while (std::chrono::steady_clock::now() < deadline);
        return nodes;
    }

    static const AccessibleNode* Find(const std::vector<AccessibleNode>& nodes,
                                      std::string_view role) {
        for (const AccessibleNode& node : nodes) {
            if (node.role == role && node.Has("showing")) {
                return &node;
            }
        }
        return nullptr;
    }

    std::unique_ptr<TempDir> home;
    int pid = 0;
};

// The product page (not the loading page before it) is read: its links
// and a heading. (At the window's first size the page shows its compact
// layout, without the banner of its steps.)
bool PageReady(const std::vector<AccessibleNode>& nodes) {
    bool document = false;
    bool heading = false;
    for (const AccessibleNode& node : nodes) {
        document = document || node.role == "document web";
        heading = heading || (document && node.role == "heading" && !node.name.empty());
        if (heading && node.attributes.find("xml-roles:navigation") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool HasRole(const std::vector<AccessibleNode>& nodes, std::string_view role) {
    for (const AccessibleNode& node : nodes) {
        if (node.role == role && node.Has("showing")) {
            return true;
        }
    }
    return false;
}

TEST_F(CorvaneAccessibleTest, TheMainWindowAndItsPageAreNamedInEveryLanguage) {
    std::map<std::string, std::vector<std::string>> buttons;  // language: names, in order
    const std::pair<std::string, int> languages[] = {{"en", 1033}, {"ar", 9217}, {"ja", 1041}};
    for (const auto& [lang, lcid] : languages) {
        SCOPED_TRACE(lang);
        Start(lcid);
        std::vector<AccessibleNode> nodes = ReadUntil(&PageReady);
        ASSERT_TRUE(PageReady(nodes)) << "the page never showed a heading to the reader";

        // Without the maker's servers the start-up tells the user so: an
        // alert with its text, answered with Enter.
        if (const AccessibleNode* alert = Find(nodes, "alert")) {
            EXPECT_FALSE(alert->name.empty());
            EXPECT_TRUE(alert->description.empty()) << "the alert's text would be read twice";
            EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const AccessibleNode& node) {
                return node.role == "label" && node.name.size() > 20;
            })) << "the alert's text is not read";
            TypeKeysToFocus({"Return"});
            nodes = ReadUntil(
                [&](const auto& now) { return PageReady(now) && !HasRole(now, "alert"); });
            EXPECT_FALSE(HasRole(nodes, "alert")) << "Enter did not answer the alert";
        }

        SaveShot("textscale150_corvane_page_" + lang + ".png", nullptr);
        const AccessibleNode& window = nodes.front();
        EXPECT_EQ(window.role, "frame");
        EXPECT_FALSE(window.name.empty()) << "the main window has no name";
        std::vector<std::string>& names = buttons[lang];
        std::string attributes;
        for (const AccessibleNode& node : nodes) {
            attributes += node.attributes + ",";
            if (!IsControlRole(node.role) || !node.Has("showing")) {
                continue;
            }
            EXPECT_FALSE(node.name.empty()) << "a " << node.role << " without a name";
            EXPECT_TRUE(Sayable(node.name)) << "a symbol is read as the name: " << node.name;
            if (node.role == "push button") {
                names.push_back(node.name);
            }
        }
        for (const char* landmark :
             {"xml-roles:main", "xml-roles:navigation", "container-live:polite"}) {
            EXPECT_NE(attributes.find(landmark), std::string::npos) << "no " << landmark;
        }

        // F10 opens the main menu on its first item; Escape closes it.
        TypeKeysToFocus({"F10"});
        nodes = ReadUntil([](const auto& now) { return HasRole(now, "menu item"); });
        int items = 0;
        for (const AccessibleNode& node : nodes) {
            if (node.role == "menu item" && node.Has("showing")) {
                ++items;
                EXPECT_FALSE(node.name.empty());
            }
        }
        EXPECT_GE(items, 5) << "F10 did not open the main menu";
        TypeKeysToFocus({"Escape"});
        TearDown();
    }
    // Translated: every button's name differs from the English one.
    const auto& english = buttons["en"];
    for (const std::string lang : {"ar", "ja"}) {
        SCOPED_TRACE(lang);
        ASSERT_EQ(buttons[lang].size(), english.size());
        for (std::size_t i = 0; i < english.size(); ++i) {
            EXPECT_NE(buttons[lang][i], english[i]) << "left in English: " << english[i];
        }
    }
}

// Wherever the keyboard goes, a screen reader has something to say: at the
// start, through the page's controls and out of them, into the title bar
// and its menu and back. Every object that takes the focus has a name; the
// web view's own object, which the focus passes over on its way into the
// page, is named after the page.
TEST_F(CorvaneAccessibleTest, EveryObjectTheFocusLandsOnHasAName) {
    // A window manager makes the window the active one, as on a desktop.
    PlainWindowManager window_manager;
    ASSERT_TRUE(window_manager.running()) << "openbox did not start";
    FocusListener listener(30);
    ASSERT_TRUE(listener.listening());
    Start(1033);
    std::vector<AccessibleNode> nodes = ReadUntil(&PageReady);
    ASSERT_TRUE(PageReady(nodes)) << "the page never showed a heading to the reader";
    if (Find(nodes, "alert") != nullptr) {
        TypeKeysToFocus({"Return"});
        ReadUntil([&](const auto& now) { return PageReady(now) && !HasRole(now, "alert"); });
    }
    std::vector<std::string> keys;
    for (int i = 0; i < 14; ++i) {
        keys.push_back(i % 5 == 4 ? "Down" : "Tab");
    }
    keys.insert(keys.end(), {"shift+Tab", "shift+Tab", "F10", "Escape", "Tab", "Down", "Tab"});
    TypeKeysToFocus(keys);
    const std::vector<std::string> heard = listener.Heard();
    EXPECT_FALSE(heard.empty()) << "no object ever took the focus";
    SCOPED_TRACE("the focus went to: " + ::testing::PrintToString(heard));
    for (const std::string& line : heard) {
        std::vector<std::string> fields;
        std::stringstream text(line);
        for (std::string field; std::getline(text, field, '\t');) {
            fields.push_back(field);
        }
        fields.resize(2);
        EXPECT_FALSE(fields[1].empty()) << "an unnamed " << fields[0] << ": " << line;
    }
}

}  // namespace
}  // namespace lumbra::test
