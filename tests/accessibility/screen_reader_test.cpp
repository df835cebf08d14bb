// What a screen reader user hears: Orca itself (see orca_session.h) reads
// the product's windows, and the tests count its utterances. A message box
// is said once, not once as it appears and again as it takes the focus; and
// in the product's web view, text the page adds to a live region is said
// once, the form the chat's announcements take among the forms compared.

#include <gtk/gtk.h>

#include <functional>

#include "app/language_file.h"
#include "app/message_dialog.h"
#include "atspi_session.h"
#include "chat_window_fixture.h"
#include "dialog_test_support.h"
#include "orca_session.h"
#include "support/x_screen.h"
#include "ui/window_registry.h"
#include "webview2_test_support.h"

namespace lumbra::test {
namespace {

const ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new AtSpiSession);

std::string Quoted(const std::vector<std::string>& spoken) {
    return ::testing::PrintToString(spoken);
}

TEST(OrcaLogTest, ReadsEveryUtteranceAndNothingElse) {
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> spoken;
    };
    const std::string stamp = "07:02:23.123469 - ";
    const std::string indent(18, ' ');
    const Case cases[] = {
        {"plain, with the voice's settings after it",
         stamp + "SPEECH OUTPUT: 'The file was saved.'{'established': False}\n",
         {"The file was saved."}},
        {"a voice named before the settings",
         stamp + "SPEECH OUTPUT: 'OK' voice=uppercase{'average-pitch': 7.0}\n",
         {"OK"}},
        {"no settings at all", stamp + "SPEECH OUTPUT: 'slower'\n", {"slower"}},
        {"settings of None", stamp + "SPEECH OUTPUT: 'Tab 'None\n", {"Tab "}},
        {"a key's name, a space before the settings",
         stamp + "SPEECH OUTPUT: 'Return ' {'established': False}\n",
         {"Return "}},
        {"quotes inside the text stay in it",
         stamp + "SPEECH OUTPUT: 'It's 'done' now'{'family': {'name': 'x'}}\n",
         {"It's 'done' now"}},
        {"braces inside the text",
         stamp + "SPEECH OUTPUT: 'set {a}' 'b'{'established': False}\n",
         {"set {a}' 'b"}},
        {"a text over lines, indented after the first",
         stamp + "SPEECH OUTPUT: 'first line\n" + indent + "second line'{'established': False}\n",
         {"first line\nsecond line"}},
        {"an empty utterance", stamp + "SPEECH OUTPUT: ''{'established': False}\n", {""}},
        {"other lines of the log are not speech",
         stamp + "SPEECH: Last spoke 0.2 seconds ago\n" + stamp +
             "     VISIBLE:  'The file was saved.', cursor=0\n" +
             "vvvvv PROCESS OBJECT EVENT window:activate vvvvv\n" + stamp +
             "ORCA: about SPEECH OUTPUT: 'not this'{}\n" + stamp +
             "SPEECH OUTPUT: 'alert Information.'{'established': False}\n" +
             "Traceback (most recent call last):\n" + indent + "an indented line of a trace\n",
         {"alert Information."}},
        {"speech whose closing quote never came is not guessed",
         stamp + "SPEECH OUTPUT: 'cut off\n" + stamp + "SPEECH OUTPUT: 'next'{}\n",
         {"next"}},
        {"a log without a last newline keeps its last utterance",
         stamp + "SPEECH OUTPUT: 'one'{}\n" + stamp + "SPEECH OUTPUT: 'two'{}",
         {"one", "two"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSpokenLines(c.log), c.spoken) << c.name;
    }
    EXPECT_EQ(TimesSpoken({"Saved. Saved.", "Not saved", "saved"}, "Saved."), 2);
    EXPECT_EQ(TimesSpoken({"aaa"}, "aa"), 1);  // occurrences do not overlap
    EXPECT_EQ(TimesSpoken({"anything"}, ""), 0);
}

// Orca reads the windows a window manager gives the focus to, as on a
// desktop: without one, no window of the display ever becomes active.
class ScreenReaderTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(window_manager_.running()) << "openbox did not start";
    }

  private:
    PlainWindowManager window_manager_;
};

// The index of the first utterance holding `text`, or the count when none
// does.
std::size_t FirstWith(const std::vector<std::string>& spoken, const std::string& text) {
    std::size_t i = 0;
    while (i < spoken.size() && spoken[i].find(text) == std::string::npos) {
        ++i;
    }
    return i;
}

// A window the user was typing in, which a message box may come over.
class Form : public app::MyBaseWindow {
  public:
    std::string GetSkinFile() const override { return "dlg_feedback.xml"; }
};

TEST_F(ScreenReaderTest, AMessageBoxIsSpokenOnce) {
    struct Case {
        const char* name;
        bool over_a_window;
    };
    const Case cases[] = {{"on its own", false}, {"over the window the user was in", true}};
    OrcaSession orca;
    ASSERT_TRUE(orca.ready()) << orca.failure();
    const std::string text = app::GetText("VXEnvFailed", "Message");
    ASSERT_FALSE(text.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form form;
        ui::WindowHandle owner = 0;
        if (c.over_a_window) {
            ASSERT_TRUE(form.Create(0, "", ui::kDialogStyle));
            ASSERT_TRUE(
                PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(form.gtk_window())); }));
            // The window manager gives it the focus, as to a window clicked.
            gtk_window_present(form.gtk_window());
            ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(form.gtk_window()); }, 5000))
                << "the window did not get the focus";
            orca.SpokenUntilQuiet(orca.Mark(), 1000, 5000);
            owner = form.handle();
        }
        std::vector<std::string> spoken;
        bool closed = true;
        const std::size_t mark = orca.Mark();
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            orca.WaitFor(
                mark, [&](const auto& said) { return TimesSpoken(said, text) > 0; }, 15000);
            // Said a second time, it would be within a moment of the first.
            spoken = orca.SpokenUntilQuiet(mark, 2000, 10000);
            const ui::WindowHandle handle = dialog.handle();
            // To the window that has the focus, which Orca just read.
            TypeKeysToFocus({"Escape"});
            if (!UiTest::PumpUntil([&] { return !ui::IsWindow(handle); }, 3000)) {
                closed = false;
                dialog.Close(0);
            }
        });
        app::ShowMessage(owner, text, "Corvane", app::MB_ICONERROR, false);
        ui::Window::SetModalHook(nullptr);
        if (c.over_a_window) {
            form.DestroyWindow();
        }
        ASSERT_TRUE(orca.running()) << orca.LogTail();
        EXPECT_TRUE(closed) << "Escape left the message box open";
        EXPECT_EQ(TimesSpoken(spoken, text), 1) << "Orca said: " << Quoted(spoken);
        // What it is and its title are said once too, before the text.
        EXPECT_EQ(TimesSpoken(spoken, "alert"), 1) << Quoted(spoken);
        EXPECT_EQ(TimesSpoken(spoken, "Corvane"), 1) << Quoted(spoken);
        EXPECT_LT(FirstWith(spoken, "Corvane"), FirstWith(spoken, text)) << Quoted(spoken);
    }
}

// How a page puts a text where a screen reader may say it, and how many
// times Orca 43 says it then. Orca 43 reads a WebKitGTK view inside a GTK
// program with its WebKitGtk script, which has no support for live regions:
// it drops the additions WebKitGTK reports for them (children-changed:add)
// whatever the region's role or politeness, and a role=status region's own
// events even go to the script of the GTK program, which drops them too.
// The page's alerts fare no better: WebKitGTK reports a new alert as an
// added child, not as a notification that appears. So none of these forms is
// spoken; the page must not be the only place a user hears a reply.
struct LiveCase {
    const char* name;
    const char* markup;  // the region, its id "region"
    const char* write;   // script that puts `text` into it
    int times;           // how many times Orca 43 says the text
};

void PrintTo(const LiveCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const kAppendParagraph =
    "const p = document.createElement('p'); p.textContent = text; region.append(p);";
const char* const kSetText = "region.textContent = text;";
// As the chat announced a reply until now: emptied, then a paragraph on the
// next frame.
const char* const kEmptyThenParagraph =
    "region.replaceChildren(); requestAnimationFrame(() => {"
    " const p = document.createElement('p'); p.textContent = text; region.append(p); });";
// A new element that is an alert, with its text, added to the page.
const char* const kNewAlert =
    "const alert = document.createElement('div'); alert.setAttribute('role', 'alert');"
    " alert.textContent = text; region.append(alert);";
const char* const kShowWithText = "region.textContent = text; region.hidden = false;";

// Visually hidden, as the chat's announcer is.
constexpr char kHidden[] =
    "position:absolute;width:1px;height:1px;margin:-1px;overflow:hidden;"
    "clip:rect(0 0 0 0);clip-path:inset(50%);white-space:nowrap;border:0";

const LiveCase kLiveCases[] = {
    {"role=status, a paragraph added", R"(<div id="region" role="status"></div>)", kAppendParagraph,
     0},
    {"role=status polite atomic, hidden, emptied then a paragraph (the chat's announcer)",
     R"(<div id="region" class="hidden" role="status" aria-live="polite" aria-atomic="true"></div>)",
     kEmptyThenParagraph, 0},
    {"aria-live=polite, a paragraph added", R"(<div id="region" aria-live="polite"></div>)",
     kAppendParagraph, 0},
    {"polite atomic, hidden, text written once (the announcer without role=status)",
     R"(<div id="region" class="hidden" aria-live="polite" aria-atomic="true"></div>)", kSetText,
     0},
    {"aria-live=assertive, a paragraph added", R"(<div id="region" aria-live="assertive"></div>)",
     kAppendParagraph, 0},
    {"role=log, a paragraph added", R"(<div id="region" role="log"></div>)", kAppendParagraph, 0},
    {"role=alert, a paragraph added", R"(<div id="region" role="alert"></div>)", kAppendParagraph,
     0},
    {"role=alert, hidden until shown with its text",
     R"(<div id="region" role="alert" hidden></div>)", kShowWithText, 0},
    {"a new role=alert element added with its text", R"(<div id="region"></div>)", kNewAlert, 0},
};

// A window of the product's web view showing a page with one way of saying
// a text, and a text box that has the keyboard, as the chat's message box
// has while an answer arrives.
class LiveRegionSpeechTest : public WebView2Test, public ::testing::WithParamInterface<LiveCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(window_manager_.running()) << "openbox did not start";
        WebView2Test::SetUp();
    }

    static std::string Page(const LiveCase& c) {
        return std::string(R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Live region</title><style>.hidden{)") +
               kHidden + R"(}</style></head><body>
<main><h1>Conversation</h1><p>Earlier text of the page.</p></main>
)" + c.markup + R"(
<form aria-label="Write a message"><textarea id="input" aria-label="Message"></textarea>
<button type="button" id="send">Send</button>
<button type="button" id="attach">Attach a file</button></form>
</body></html>)";
    }

    // Puts the keyboard on the page's button `id` until Orca says its
    // `name`: a count of nothing said means something only while Orca is
    // known to read the page. The window manager may still be giving the
    // window the focus at the first try; before another, the keyboard goes
    // to the text box, since Orca does not say a button again that gets the
    // focus back. (A text box is no sure sign: Orca 43 at times takes its
    // caret's move, which may come first, as the focus, and then says
    // nothing when the focus itself arrives.)
    std::vector<std::string> FocusInPage(OrcaSession& orca, const std::string& id,
                                         const std::string& name) {
        std::vector<std::string> said;
        for (int tries = 0; tries < 3; ++tries) {
            gtk_window_present(window->gtk_window());
            gtk_widget_grab_focus(view->widget());
            if (tries > 0) {
                Eval("document.getElementById('input').focus()");
                Pump(500);
            }
            const std::size_t mark = orca.Mark();
            Eval("document.getElementById('" + id + "').focus()");
            said = orca.WaitFor(
                mark, [&](const auto& now) { return TimesSpoken(now, name) > 0; }, 5000);
            if (TimesSpoken(said, name) > 0) {
                orca.SpokenUntilQuiet(mark, 1000, 5000);
                break;
            }
        }
        return said;
    }

    // The keyboard in the text box, as in the chat while an answer arrives.
    void TypeInTheTextBox(OrcaSession& orca) {
        const std::size_t mark = orca.Mark();
        Eval("document.getElementById('input').focus()");
        orca.SpokenUntilQuiet(mark, 1000, 5000);
        ASSERT_EQ(Eval("document.activeElement.id"), "\"input\"");
    }

  private:
    PlainWindowManager window_manager_;
};

TEST_P(LiveRegionSpeechTest, TheTextIsSpokenAsOftenAsOrcaSaysIt) {
    const LiveCase& c = GetParam();
    OrcaSession orca;
    ASSERT_TRUE(orca.ready()) << orca.failure();
    ASSERT_EQ(orca.version().substr(0, 3), "43.")
        << "the counts were measured with Orca 43: measure them again for " << orca.version();
    WriteFile(pages / "live.html", Page(c));
    ASSERT_TRUE(Load("file://" + (pages / "live.html")));
    const std::vector<std::string> entered = FocusInPage(orca, "send", "Send");
    ASSERT_GT(TimesSpoken(entered, "Send"), 0)
        << "Orca did not follow the keyboard into the page: " << Quoted(entered);
    TypeInTheTextBox(orca);

    const std::string text = "Answer number seven is ready";
    const std::size_t mark = orca.Mark();
    Eval(std::string("(() => { const region = document.getElementById('region');"
                     " const text = '") +
         text + "'; " + c.write + " })()");
    ASSERT_TRUE(PumpUntil(
        [&] { return Eval("document.getElementById('region').textContent") == "\"" + text + "\""; },
        5000))
        << "the page did not show the text";
    // Orca speaks what it does speak of a page within a moment.
    orca.WaitFor(
        mark, [&](const auto& said) { return TimesSpoken(said, text) > 0; }, 4000);
    const std::vector<std::string> spoken = orca.SpokenUntilQuiet(mark, 2000, 8000);
    EXPECT_EQ(TimesSpoken(spoken, text), c.times) << "Orca said: " << Quoted(spoken);
    // Still reading the page afterwards: what it did not say, it heard and
    // let pass.
    ASSERT_TRUE(orca.running()) << orca.LogTail();
    EXPECT_GT(TimesSpoken(FocusInPage(orca, "attach", "Attach a file"), "Attach a file"), 0)
        << "Orca stopped reading the page";
}

INSTANTIATE_TEST_SUITE_P(Forms, LiveRegionSpeechTest, ::testing::ValuesIn(kLiveCases));

// What Orca 43 does say while the keyboard is in such a page: a notification
// of the program itself (a GTK label whose accessible role is notification)
// that appears with its text is spoken once, its role before it; changing
// the text of one already shown is not spoken.
TEST_F(LiveRegionSpeechTest, ANotificationOfTheProgramThatAppearsIsSpokenOnce) {
    OrcaSession orca;
    ASSERT_TRUE(orca.ready()) << orca.failure();
    WriteFile(pages / "page.html",
              "<!doctype html><title>Chat</title><textarea id=input aria-label=Message>"
              "</textarea><button type=button id=send>Send</button>");
    ASSERT_TRUE(Load("file://" + (pages / "page.html")));
    // A window of its own beside the browser's, with the notification.
    GtkWidget* notice_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(notice_window), "Notices");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* shown = gtk_label_new("Earlier notice");
    GtkWidget* appearing = gtk_label_new("");
    atk_object_set_role(gtk_widget_get_accessible(shown), ATK_ROLE_NOTIFICATION);
    atk_object_set_role(gtk_widget_get_accessible(appearing), ATK_ROLE_NOTIFICATION);
    gtk_widget_set_no_show_all(appearing, TRUE);
    gtk_container_add(GTK_CONTAINER(box), shown);
    gtk_container_add(GTK_CONTAINER(box), appearing);
    gtk_container_add(GTK_CONTAINER(notice_window), box);
    gtk_widget_show_all(notice_window);
    Pump(300);
    const std::vector<std::string> entered = FocusInPage(orca, "send", "Send");
    ASSERT_GT(TimesSpoken(entered, "Send"), 0) << Quoted(entered);
    TypeInTheTextBox(orca);

    struct Step {
        const char* name;
        std::function<void(const std::string&)> act;
        int times;
    };
    const Step steps[] = {
        {"a notification appears with its text",
         [&](const std::string& text) {
             gtk_label_set_text(GTK_LABEL(appearing), text.c_str());
             gtk_widget_show(appearing);
         },
         1},
        {"the text of a notification already shown changes",
         [&](const std::string& text) { gtk_label_set_text(GTK_LABEL(shown), text.c_str()); }, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        const std::string text = "Reply " + std::to_string(++n) + " has arrived";
        const std::size_t mark = orca.Mark();
        step.act(text);
        orca.WaitFor(
            mark, [&](const auto& said) { return TimesSpoken(said, text) > 0; }, 4000);
        const std::vector<std::string> spoken = orca.SpokenUntilQuiet(mark, 2000, 8000);
        EXPECT_EQ(TimesSpoken(spoken, text), step.times) << step.name << ": " << Quoted(spoken);
        if (step.times > 0) {
            EXPECT_EQ(TimesSpoken(spoken, "notification"), 1) << step.name << Quoted(spoken);
        }
    }
    EXPECT_TRUE(orca.running()) << orca.LogTail();
    gtk_widget_destroy(notice_window);
}

// The chat window says a finished reply itself, through its notification
// label (Orca does not hear the page's live regions): typed and sent with
// real keys, the streamed answer is spoken once, whole, never piece by piece.
class ChatScreenReaderTest : public ChatWindowFixture {
  protected:
    void SetUp() override {
        ChatWindowFixture::SetUp();
        ASSERT_TRUE(window_manager_.running()) << "openbox did not start";
    }

  private:
    PlainWindowManager window_manager_;
};

TEST_F(ChatScreenReaderTest, AFinishedReplyIsSpokenOnce) {
    OrcaSession orca;
    ASSERT_TRUE(orca.ready()) << orca.failure();
    OpenFrame("skin_chat_en.skin");
    gtk_window_present(frame->gtk_window());
    ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(frame->gtk_window()); }, 5000))
        << "the chat window did not get the focus";
    gtk_widget_child_focus(frame->browser()->widget(), GTK_DIR_TAB_FORWARD);
    Eval("sessionStorage.clear(); document.getElementById('input').focus()");
    orca.SpokenUntilQuiet(orca.Mark(), 1000, 5000);
    const std::size_t mark = orca.Mark();
    TypeKeys(frame->gtk_window(), {"h", "e", "l", "l", "o", "Return"});
    ASSERT_TRUE(PumpUntil(
        [&] {
            return Eval("document.querySelector('.msg.assistant:not(.pending)') !== null") ==
                   "true";
        },
        15000))
        << "the answer did not arrive";
    orca.WaitFor(
        mark, [&](const auto& said) { return TimesSpoken(said, "alpha") > 0; }, 6000);
    const std::vector<std::string> spoken = orca.SpokenUntilQuiet(mark, 2000, 10000);
    EXPECT_EQ(TimesSpoken(spoken, "alpha"), 1) << "Orca said: " << Quoted(spoken);
    EXPECT_EQ(TimesSpoken(spoken, kReply), 1) << "Orca said: " << Quoted(spoken);
    CloseFrame();
}

// The keyboard walks the chat window with Tab, out of the title bar into the
// page: as the focus passes the web view's own object on its way in, Orca
// names the page (its title), where it said nothing but "grayed" before.
TEST_F(ChatScreenReaderTest, TabIntoThePageNamesThePage) {
    OrcaSession orca;
    ASSERT_TRUE(orca.ready()) << orca.failure();
    OpenFrame("skin_chat_en.skin");
    gtk_window_present(frame->gtk_window());
    ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(frame->gtk_window()); }, 5000))
        << "the chat window did not get the focus";
    orca.SpokenUntilQuiet(orca.Mark(), 1000, 5000);
    const std::string title = Eval("document.title");
    ASSERT_GT(title.size(), 2u) << "the page has no title";
    const std::string page = title.substr(1, title.size() - 2);  // without its quotes
    // Past the title bar's buttons, one by one, into the page.
    std::vector<std::string> spoken;
    for (int i = 0; i < 8 && TimesSpoken(spoken, page) == 0; ++i) {
        const std::size_t mark = orca.Mark();
        TypeKeys(frame->gtk_window(), {"Tab"});
        const std::vector<std::string> said = orca.SpokenUntilQuiet(mark, 700, 4000);
        spoken.insert(spoken.end(), said.begin(), said.end());
    }
    EXPECT_TRUE(orca.running()) << orca.LogTail();
    EXPECT_EQ(TimesSpoken(spoken, page), 1) << "Orca said: " << Quoted(spoken);
    CloseFrame();
}

}  // namespace
}  // namespace lumbra::test
