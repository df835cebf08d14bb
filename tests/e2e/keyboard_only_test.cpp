// The whole deployment and a chat with the keyboard alone: from Corvane's
// first window, real key presses (the X server's test extension, sent to
// whichever window the window manager made the active one) choose the Demo
// provider, a model, type a key, choose an agent, deploy, open the chat and
// send a message with Enter, once in English and once in Arabic. The pages
// are only read through the programs' test hooks, never acted on: where the
// keyboard cannot go on, the step fails and says where the focus was. Run at
// a larger text size, it also finds each view scaled once and none of its
// text cut off, and takes the pictures of that size.

#include <cmath>

#include "support/x_screen.h"
#include "whole_product_fixture.h"

namespace lumbra::test {
namespace {

class KeyboardOnlyTest : public WholeProductTest {
  protected:
    // What has the keyboard focus in the product page: the element, its
    // role in the page and where it is drawn.
    Json::Value Focused() {
        const std::string answer = Page(R"(
            const a = document.activeElement;
            if (!a || !document.hasFocus()) return JSON.stringify({ none: true });
            const label = a.closest('label.choice');
            const box = a.getBoundingClientRect();
            return JSON.stringify({
              tag: a.tagName.toLowerCase(), type: a.type || '', name: a.name || '',
              checked: Boolean(a.checked),
              choice: label ? label.querySelector('.choice-name').textContent.trim() : '',
              primary: a.classList.contains('btn-primary'),
              back: a.classList.contains('btn-ghost'),
              text: (a.innerText || '').trim(), x: box.left + box.width / 2,
            });)");
        const Json::Value focus = ParseJson(answer);
        return focus.isObject() ? focus : JsonObject({{"unread", answer}});
    }

    // Presses `key` until the focus satisfies `done` (at most `presses`
    // times); the focus seen last is reported on failure.
    ::testing::AssertionResult PressUntil(const std::string& key,
                                          const std::function<bool(const Json::Value&)>& done,
                                          int presses = 25) {
        Json::Value focus = Focused();
        for (int pressed = 0; !done(focus); ++pressed) {
            if (pressed == presses) {
                return ::testing::AssertionFailure()
                       << "step \"" << step_ << "\": " << presses << " presses of " << key
                       << " did not get there; the focus is on " << JsonText(focus) << " in "
                       << PageLook();
            }
            // The page reads keys on its own time: the next key waits
            // until this one has moved the focus.
            const Json::Value before = focus;
            PressKey(key);
            WaitFor([&] { return (focus = Focused()) != before; }, 3s);
        }
        return ::testing::AssertionSuccess();
    }

    // The focus reaches the page's main button by Tab alone, then Enter.
    ::testing::AssertionResult TabToPrimaryAndEnter() {
        auto reached =
            PressUntil("Tab", [](const auto& f) { return FlagMember(f, "primary", false); });
        if (reached) {
            PressKey("Return");
        }
        return reached;
    }

    // The window the window manager made active is one of `pid`'s.
    static bool Active(pid_t pid) {
        const unsigned long active = ActiveWindow();
        for (const XWindowInfo& window : WindowsOf(pid)) {
            if (window.id == active) {
                return true;
            }
        }
        return false;
    }

    // Types the text as key presses (xdotool maps the letters no key of the
    // test keyboard carries, such as Arabic ones, to a spare key first).
    static bool TypeWithKeys(const std::string& text) {
        const auto typing =
            platform::StartProcess("/usr/bin/xdotool", {"type", "--delay", "20", "--", text});
        return typing && platform::WaitProcess(*typing, 30000) == 0;
    }

    // Types into the chat's message box one letter at a time, each once the
    // box shows the one before. xdotool types a letter the test keyboard
    // lacks by mapping it to a spare key first; a window that is slow to read
    // the new mapping (the sanitizer build under load) reads the key as one
    // without a letter, or with the next letter's mapping. A letter that has
    // not arrived after a while is typed once more; one that never arrives,
    // or arrives twice, still fails.
    ::testing::AssertionResult TypeIntoChat(const std::string& text) {
        int typed = 0;
        const std::string count = "[...document.getElementById('input').value].length";
        for (std::size_t at = 0; at < text.size();) {
            std::size_t next = at + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
                ++next;
            }
            ++typed;
            const auto arrived = [&](std::chrono::milliseconds wait) {
                return WaitFor([&] { return Chat(count) == std::to_string(typed); }, wait);
            };
            const std::string letter = text.substr(at, next - at);
            if (!TypeWithKeys(letter)) {
                return ::testing::AssertionFailure() << "xdotool did not type";
            }
            if (!arrived(3s) && (!TypeWithKeys(letter) || !arrived(10s))) {
                return ::testing::AssertionFailure()
                       << "letter " << typed << " of \"" << text
                       << "\" did not arrive: " << Chat("document.getElementById('input').value");
            }
            at = next;
        }
        return ::testing::AssertionSuccess();
    }

    // The text a view cuts off (tests/support/clipped_text.js), or what
    // went wrong asking for it.
    std::vector<std::string> Clipped(View view) {
        const std::string script = ReadFile(SOURCE_ROOT "/tests/support/clipped_text.js");
        std::string answer = view == View::kPage ? Page("return (" + script + ")") : Chat(script);
        if (view == View::kChat) {
            const Json::Value quoted = ParseJson(answer);
            answer = quoted.isString() ? quoted.asString() : answer;
        }
        return TextsOf(ParseJson(answer))
            .value_or(std::vector<std::string>{"no answer: " + answer});
    }

    // Nothing of the view's text is cut off; with pictures asked for, one
    // is taken under `name` (+ the language).
    void LookAt(View view, const std::string& name, const std::string& language) {
        EXPECT_EQ(Clipped(view), std::vector<std::string>()) << "cut off in " << name;
        const auto window =
            view == View::kPage
                ? CorvaneWindow()
                : (Parlettes().empty() ? std::nullopt : MainWindowOf(Parlettes().front()));
        Shot("textscale" + std::to_string(std::lround(TextScale() * 100)) + "_" + name + "_" +
                 language + ".png",
             window, view);
    }

    // The desktop's text size (GTK's GDK_DPI_SCALE), 1 when not set.
    static double TextScale() {
        const char* scale = std::getenv("GDK_DPI_SCALE");
        return scale != nullptr && std::atof(scale) > 0 ? std::atof(scale) : 1.0;
    }

    // Ends the programs and the gateway of the language before, and leaves
    // a data folder that only knows the language of the next.
    void StartOver(int lcid) {
        // Asked to end first, as the session's end would; then whatever
        // still runs of them, and the gateway.
        for (const pid_t pid : Parlettes()) {
            ::kill(pid, SIGTERM);
        }
        for (const pid_t pid : Corvanes()) {
            ::kill(pid, SIGTERM);
        }
        WaitFor([&] { return Reap(), Corvanes().empty() && Parlettes().empty(); }, 8s);
        for (const auto& programs : {Parlettes(), Corvanes(), Gateways()}) {
            for (const pid_t pid : programs) {
                ::kill(pid, SIGKILL);
            }
        }
        ASSERT_TRUE(WaitFor(
            [&] { return Reap(), Corvanes().empty() && Parlettes().empty() && Gateways().empty(); },
            10s));
        fs::remove_all(data);
        for (const auto& entry : fs::directory_iterator(dir / "home/Desktop")) {
            fs::remove(entry.path());
        }
        fs::create_directories(data);
        WriteFile(data + "/Config.ini", "[Setting]\nLCID=" + std::to_string(lcid) + "\n");
    }

    void DeployAndChat(const std::string& language, const std::string& message) {
        const auto texts = PageTexts(language);
        const bool rtl = language == "ar";

        Step(language + ": Corvane starts");
        const auto corvane = platform::StartProcess(
            program + "/Corvane", {},
            platform::ProcessOptions{.working_folder = {}, .environment = Environment()});
        ASSERT_TRUE(corvane.has_value());
        ASSERT_TRUE(Expect(
            "Corvane to answer on its page hook", [&] { return Page("return 1") == "1"; },
            [&] {
                return "corvanes=" + std::to_string(Corvanes().size()) + " " +
                       ReadFile(dir / "dialogs.txt");
            },
            60s));
        ASSERT_TRUE(PageShows(
            "the provider step in the language",
            [&](const Json::Value& look) {
                return IsStep(look, "provider") && TextMember(look, "lang").starts_with(language);
            },
            60s));
        ASSERT_TRUE(Expect(
            "Corvane's window active and a provider choice with the keyboard focus",
            [&] { return Active(*corvane) && TextMember(Focused(), "name") == "provider"; },
            [&] { return JsonText(Focused()) + " active=" + std::to_string(Active(*corvane)); },
            20s));

        // The page is scaled once by the text size: its width in CSS pixels
        // is the view's width in screen pixels divided by it.
        const double css_width = std::atof(Page("return innerWidth").c_str());
        const auto window = CorvaneWindow();
        ASSERT_TRUE(window.has_value());
        EXPECT_NEAR(window->width / css_width, TextScale(), 0.05)
            << "a window " << window->width << " wide shows " << css_width << " CSS pixels";
        LookAt(View::kPage, "corvane_provider", language);

        Step(language + ": the main menu and back");
        // The menu takes the keyboard from the page while it is open.
        PressKey("F10");
        ASSERT_TRUE(Expect(
            "F10 to open the main menu", [&] { return FlagMember(Focused(), "none", false); },
            [&] { return JsonText(Focused()); }, 10s));
        PressKey("Escape");
        ASSERT_TRUE(Expect(
            "Escape to close the menu and give the keyboard back to the page's choice",
            [&] { return Active(*corvane) && TextMember(Focused(), "name") == "provider"; },
            [&] { return JsonText(Focused()); }, 10s));

        Step(language + ": choose the Demo provider");
        ASSERT_TRUE(PressUntil("Down", [](const auto& f) {
            return TextMember(f, "choice") == "Demo" && FlagMember(f, "checked", false);
        }));
        ASSERT_TRUE(TabToPrimaryAndEnter());
        ASSERT_TRUE(
            PageShows("the model step", [](const auto& look) { return IsStep(look, "model"); }));
        LookAt(View::kPage, "corvane_model", language);

        Step(language + ": choose a model");
        ASSERT_TRUE(PressUntil("Down", [](const auto& f) {
            return TextMember(f, "choice") == "Demo Echo" && FlagMember(f, "checked", false);
        }));
        // The buttons are met in reading order: Back before Next, so Back
        // stands right of Next in Arabic and left of it in English.
        ASSERT_TRUE(
            PressUntil("Tab", [](const auto& f) { return FlagMember(f, "primary", false); }));
        const double next_x = NumberMember(Focused(), "x", 0.0);
        PressKey("Shift+Tab");
        Json::Value back;
        WaitFor([&] { return FlagMember(back = Focused(), "primary", true) == false; }, 3s);
        ASSERT_TRUE(FlagMember(back, "back", false))
            << "Shift+Tab from Next went to " << JsonText(back);
        EXPECT_EQ(NumberMember(back, "x", 0.0) > next_x, rtl)
            << "Back at " << NumberMember(back, "x", 0.0) << ", Next at " << next_x;
        ASSERT_TRUE(TabToPrimaryAndEnter());
        ASSERT_TRUE(
            PageShows("the key step", [](const auto& look) { return IsStep(look, "key"); }));
        LookAt(View::kPage, "corvane_key", language);

        Step(language + ": type a key");
        ASSERT_TRUE(
            PressUntil("Tab", [](const auto& f) { return TextMember(f, "name") == "api-key"; }));
        ASSERT_TRUE(TypeWithKeys(kApiKey));
        PressKey("Return");  // a form's text field sends the form
        ASSERT_TRUE(
            PageShows("the agent step", [](const auto& look) { return IsStep(look, "agent"); }));
        LookAt(View::kPage, "corvane_agent", language);

        Step(language + ": choose an agent");
        // The first agent after "no agent".
        ASSERT_TRUE(PressUntil("Down", [&](const auto& f) {
            return TextMember(f, "name") == "agent" && FlagMember(f, "checked", false) &&
                   TextMember(f, "choice") != texts.at("NoAgent");
        }));
        ASSERT_TRUE(TabToPrimaryAndEnter());
        ASSERT_TRUE(
            PageShows("the review", [](const auto& look) { return IsStep(look, "review"); }));
        LookAt(View::kPage, "corvane_review", language);

        Step(language + ": deploy");
        ASSERT_TRUE(Expect(
            "the Deploy button with the focus",
            [&] { return TextMember(Focused(), "text") == texts.at("Deploy"); },
            [&] { return JsonText(Focused()); }, 10s));
        PressKey("Return");
        ASSERT_TRUE(Expect(
            "the deployment to succeed with Open chat focused in an active window",
            [&] {
                const auto focus = Focused();
                return Phase() == "success" && TextMember(focus, "text") == texts.at("OpenChat") &&
                       Active(*corvane);
            },
            [&] {
                return PageLook() + " focus=" + JsonText(Focused()) +
                       " active=" + std::to_string(Active(*corvane)) + " " +
                       ReadFile(dir / "dialogs.txt");
            },
            150s));

        LookAt(View::kPage, "corvane_deployed", language);

        Step(language + ": open the chat");
        PressKey("Return");
        ASSERT_TRUE(Expect(
            "Parlette active with the chat's message box focused",
            [&] {
                const auto chats = Parlettes();
                return chats.size() == 1 && IntMember(ChatState(), "page", 0) == 1 &&
                       Chat("document.hasFocus() && document.activeElement.id") == "\"input\"" &&
                       Active(chats.front());
            },
            [&] {
                return ChatLook() +
                       " focus=" + Chat("document.hasFocus() + ' ' + document.activeElement.id") +
                       " active=" +
                       std::to_string(!Parlettes().empty() && Active(Parlettes().front()));
            },
            60s));

        Step(language + ": send a message with Enter");
        ASSERT_TRUE(TypeIntoChat(message));
        PressKey("Return");
        ASSERT_TRUE(Expect(
            "the Demo answer with the message, and the focus back in the message box",
            [&] {
                const std::string answer = Chat(
                    "(() => { const all = "
                    "document.querySelectorAll('.msg.assistant:not(.pending)'); "
                    "return all.length ? all[all.length - 1].innerText : ''; })()");
                return answer.find(message) != std::string::npos &&
                       Chat("document.activeElement.id") == "\"input\"" &&
                       Chat("document.getElementById('input').value") == "\"\"";
            },
            [&] { return ChatLook(); }, 30s));
        LookAt(View::kChat, "parlette_demo_chat", language);
        Step("");
    }
};

TEST_P(KeyboardOnlyTest, DeploysAndChatsInEnglishAndArabicWithKeysAlone) {
    const PlainWindowManager window_manager;
    ASSERT_TRUE(window_manager.running());
    ASSERT_NO_FATAL_FAILURE(DeployAndChat("en", "Hello from the keyboard"));
    ASSERT_NO_FATAL_FAILURE(StartOver(9217));
    ASSERT_NO_FATAL_FAILURE(DeployAndChat("ar", "مرحبا من لوحة المفاتيح"));
    std::printf("[e2e] keyboard only, both languages %6.1f s\n",
                std::chrono::duration<double>(Clock::now() - started_at_).count());
}

// One desktop: the keyring plays no part in what the keys reach.
INSTANTIATE_TEST_SUITE_P(Desktop, KeyboardOnlyTest, ::testing::Values(false),
                         [](const auto&) { return "WithoutKeyring"; });

}  // namespace
}  // namespace lumbra::test
