// Parlette with a conversation, as a screen reader and a keyboard user meet
// it: its window on the gateway's own web chat (the chat's files, served with
// a stand-in for the gateway's API that streams an answer piece by piece).
// Read through AT-SPI, no control is without a name (the window's own in
// English, Arabic and Japanese); a message typed with real key presses is
// sent with Enter, the keyboard stays in the message box, and the finished
// answer is announced once, never piece by piece.

#include "atspi_session.h"
#include "chat_window_fixture.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

class ParletteAccessibleTest : public ChatWindowFixture {};

TEST_F(ParletteAccessibleTest, EveryControlOfTheWindowAndTheChatIsNamed) {
    std::vector<std::string> english;
    for (const char* pack : {"skin_chat_en.skin", "skin_chat_ar.skin", "skin_chat_jp.skin"}) {
        SCOPED_TRACE(pack);
        OpenFrame(pack);
        // The chat follows the desktop's text size (the binary runs at one
        // and a half times): the page is laid out that much narrower in CSS
        // pixels than the view is wide.
        const double scale = gdk_screen_get_resolution(gdk_screen_get_default()) / 96.0;
        const int view_width = gtk_widget_get_allocated_width(frame->browser()->widget());
        const int page_width = std::atoi(Eval("window.innerWidth").c_str());
        EXPECT_NEAR(page_width * scale, view_width, 4 * scale) << "text scale " << scale;
        const std::vector<AccessibleNode> nodes = ReadAccessibleTree();
        std::vector<std::string> window_buttons;
        bool in_page = false;
        std::string attributes;
        for (const AccessibleNode& node : nodes) {
            in_page = in_page || node.role == "document web";
            attributes += node.attributes + ",";
            if (!IsControlRole(node.role) || !node.Has("showing")) {
                continue;
            }
            EXPECT_FALSE(node.name.empty()) << "a " << node.role << " without a name";
            EXPECT_TRUE(Sayable(node.name)) << "a symbol is read as the name: " << node.name;
            if (!in_page && node.role == "push button") {
                window_buttons.push_back(node.name);
            }
        }
        EXPECT_TRUE(in_page) << "the reader does not reach the chat";
        for (const char* landmark : {"xml-roles:banner", "xml-roles:main", "xml-roles:form"}) {
            EXPECT_NE(attributes.find(landmark), std::string::npos) << "no " << landmark;
        }
        ASSERT_FALSE(window_buttons.empty());

        // F10 opens the window's menu with named items.
        TypeKeys(frame->gtk_window(), {"F10"});
        int items = 0;
        for (int tries = 0; tries < 20 && items == 0; ++tries) {
            for (const AccessibleNode& node : ReadAccessibleTree()) {
                if (node.role == "menu item" && node.Has("showing")) {
                    ++items;
                    EXPECT_TRUE(Sayable(node.name));
                }
            }
        }
        EXPECT_GE(items, 3) << "F10 did not open the menu";
        TypeKeysToFocus({"Escape"});
        if (english.empty()) {
            english = window_buttons;
        } else {
            ASSERT_EQ(window_buttons.size(), english.size());
            for (std::size_t i = 0; i < english.size(); ++i) {
                EXPECT_NE(window_buttons[i], english[i]) << "left in English";
            }
        }
        CloseFrame();
    }
}

TEST_F(ParletteAccessibleTest, AMessageTypedAndSentWithKeysGetsItsAnswerAnnouncedOnce) {
    for (const char* pack : {"skin_chat_en.skin", "skin_chat_ar.skin"}) {
        SCOPED_TRACE(pack);
        OpenFrame(pack);
        // The keyboard in the page, where the chat's own script puts it into
        // the message box.
        gtk_window_present(frame->gtk_window());
        gtk_widget_child_focus(frame->browser()->widget(), GTK_DIR_TAB_FORWARD);
        Eval("sessionStorage.clear(); document.getElementById('input').focus()");
        LiveRegionListener listener(6);
        ASSERT_TRUE(listener.listening());
        TypeKeys(frame->gtk_window(), {"h", "e", "l", "l", "o", "Return"});
        ASSERT_TRUE(PumpUntil(
            [&] {
                return Eval(
                           "document.querySelector('.msg.assistant:not(.pending)')?.innerText.trim("
                           ")") == std::string("\"") + kReply + "\"";
            },
            15000))
            << "the answer did not arrive; the page shows: "
            << Eval(
                   "document.getElementById('log').innerText + ' | input: ' + "
                   "document.getElementById('input').value + ' | focus: ' + "
                   "document.activeElement?.id + ' ' + document.hasFocus()");
        SaveShot(
            std::string("textscale150_parlette_chat_") + std::string(pack).substr(10, 2) + ".png",
            frame->gtk_window());
        EXPECT_EQ(Eval("document.querySelector('.msg.user')?.textContent"), "\"hello\"");
        EXPECT_EQ(Eval("document.activeElement?.id"), "\"input\"")
            << "the keyboard left the message box";
        const std::vector<std::string> heard = listener.Heard();
        int answers = 0;
        for (const std::string& text : heard) {
            if (text.find("alpha") != std::string::npos ||
                text.find("[echo]") != std::string::npos) {
                ++answers;
                EXPECT_NE(text.find(kReply), std::string::npos) << "a piece was read: " << text;
            }
        }
        EXPECT_EQ(answers, 1) << "announcements: " << heard.size();
        // A new conversation from the keyboard: Enter on its button clears
        // the conversation and puts the keyboard back in the message box.
        Eval("document.getElementById('new-chat').focus()");
        TypeKeys(frame->gtk_window(), {"Return"});
        EXPECT_TRUE(PumpUntil(
            [&] { return Eval("document.querySelectorAll('.msg').length") == "0"; }, 5000));
        EXPECT_EQ(Eval("document.activeElement?.id"), "\"input\"");
        CloseFrame();
    }
}

}  // namespace
}  // namespace lumbra::test
