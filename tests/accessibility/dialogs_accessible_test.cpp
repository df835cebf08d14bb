// The dialogs of both programs as a screen reader and a keyboard user meet
// them: every control read through AT-SPI has a name in the current language,
// message boxes are alerts with their text, the focus starts on what the user
// acts on next, Escape answers as Cancel and Enter as the default button
// (real key presses), and Tab follows the reading order, right to left in
// Arabic.

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <map>

#include "app/language_file.h"
#include "app/message_dialog.h"
#include "atspi_session.h"
#include "clipped_labels.h"
#include "config/model_config.h"
#include "dialog_test_support.h"
#include "dialogs/about_dlg.h"
#include "dialogs/feedback_dlg.h"
#include "dialogs/setting_dlg.h"
#include "ui/dpi.h"
#include "ui/window_registry.h"
#include "update/update_dialog.h"

namespace lumbra::test {
namespace {

const ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new AtSpiSession);

struct Language {
    std::uint32_t code;
    const char* pack;
    const char* locale;
};
constexpr Language kEnglish{0, "skin_en.skin", "en_GB"};
constexpr Language kArabic{864, "skin_ar.skin", "ar_EG"};
constexpr Language kJapanese{932, "skin_jp.skin", "ja_JP"};

// What one dialog showed to the reader.
struct Reading {
    std::vector<AccessibleNode> nodes;
    std::vector<std::string> control_names;  // buttons, boxes, bars, in order
};

class DialogsAccessibleTest : public DialogTest {
  public:
    void Use(const Language& language) {
        app::AppContext& context = app::App();
        context.language_code = language.code;
        context.locale_name = language.locale;
        UsePack(language.pack);
    }

    // Shows a dialog through `show`; once it is up, `look` runs on it, then
    // Escape is pressed for real. A dialog still open after that is closed,
    // and the test fails.
    void Run(const std::function<void()>& show, const std::function<void(ui::Window&)>& look) {
        bool escaped = true;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            look(dialog);
            const ui::WindowHandle handle = dialog.handle();
            TypeKeys(dialog.gtk_window(), {"Escape"});
            if (!UiTest::PumpUntil([&] { return !ui::IsWindow(handle); }, 3000)) {
                escaped = false;
                if (ui::Window* still = ui::WindowFromHandle(handle)) {
                    still->Close(0);
                }
            }
        });
        show();
        ui::Window::SetModalHook(nullptr);
        EXPECT_TRUE(escaped) << "Escape left the dialog open";
    }

    static Reading Read() {
        Reading reading;
        reading.nodes = ReadAccessibleTree();
        for (const AccessibleNode& node : reading.nodes) {
            if ((node.role == "push button" || node.role == "check box" ||
                 node.role == "progress bar") &&
                node.Has("showing")) {
                reading.control_names.push_back(node.role + ": " + node.name);
            }
        }
        return reading;
    }

    static update::UpdateOffer Offer() {
        update::UpdateOffer offer;
        offer.change_log_url = "http://127.0.0.1:9/changes";
        offer.setup_url = "http://127.0.0.1:9/setup";
        offer.setup_file = "/nonexistent/setup";
        offer.running_version = "1.2.10.7";
        offer.new_version = "1.3.0.0";
        offer.deployment = app::App().deployment;
        return offer;
    }

    void SetUp() override {
        DialogTest::SetUp();
        // The layouts scale with the desktop's text size as the programs'
        // start-up makes them.
        ui::ApplyDpi(ui::ChooseDpi(ui::DetectMonitorDpi()));
        store.LoadSettings(app::App());
    }
    void TearDown() override {
        ui::ApplyDpi({false, 96});
        DialogTest::TearDown();
    }

    config::CModelConfig store;
};

// The texts of the labels under `widget` laid out left to right (a caption
// so laid out in a right-to-left dialog stands at the far side of its box).
void CollectLeftToRight(GtkWidget* widget, std::vector<std::string>& found) {
    if (GTK_IS_LABEL(widget) && gtk_widget_get_direction(widget) != GTK_TEXT_DIR_RTL) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        found.push_back(text != nullptr ? text : "");
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item != nullptr; item = item->next) {
            CollectLeftToRight(GTK_WIDGET(item->data), found);
        }
        g_list_free(children);
    }
}

// A name the languages share: "OK" (Japanese writes it so too).
bool SameInEveryLanguage(const std::string& role_and_name) {
    return role_and_name.substr(role_and_name.find(": ") + 2) == "OK";
}

TEST_F(DialogsAccessibleTest, EveryControlIsNamedInTheCurrentLanguage) {
    struct Dialog {
        const char* name;
        const char* file;  // of its picture
        std::function<void(DialogsAccessibleTest&)> show;
    };
    const Dialog dialogs[] = {
        {"message box", "message",
         [](DialogsAccessibleTest&) {
             app::ShowMessage(0, app::GetText("VXEnvFailed", "Message"),
                              app::GetText("Title", "Message"), app::MB_YESNO, false);
         }},
        {"settings", "settings",
         [](DialogsAccessibleTest& test) { dialogs::ShowSettingDialog(0, test.store); }},
        {"about", "about", [](DialogsAccessibleTest&) { dialogs::ShowAboutDialog(0); }},
        {"feedback", "feedback", [](DialogsAccessibleTest&) { dialogs::ShowFeedbackDialog(0); }},
        {"update", "update", [](DialogsAccessibleTest&) { update::ShowUpdateDialog(0, Offer()); }},
    };
    std::map<std::string, std::vector<std::string>> english;
    for (const Language& language : {kEnglish, kArabic, kJapanese}) {
        Use(language);
        for (const Dialog& dialog : dialogs) {
            SCOPED_TRACE(std::string(dialog.name) + " in " + language.pack);
            Reading reading;
            std::vector<std::string> clipped;
            std::vector<std::string> left_to_right;
            Run([&] { dialog.show(*this); },
                [&](ui::Window& shown) {
                    reading = Read();
                    clipped = ClippedLabels(GTK_WIDGET(shown.gtk_window()));
                    if (language.code == kArabic.code) {
                        CollectLeftToRight(GTK_WIDGET(shown.gtk_window()), left_to_right);
                    }
                    SaveShot(std::string("textscale150_") + dialog.file + "_" +
                                 std::string(language.pack).substr(5, 2) + ".png",
                             shown.gtk_window());
                });
            EXPECT_TRUE(clipped.empty()) << "cut off: " << ::testing::PrintToString(clipped);
            EXPECT_TRUE(left_to_right.empty())
                << "left to right: " << ::testing::PrintToString(left_to_right);
            ASSERT_FALSE(reading.nodes.empty()) << "the reader saw no window";
            const AccessibleNode& window = reading.nodes.front();
            EXPECT_TRUE(window.role == "dialog" || window.role == "alert") << window.role;
            EXPECT_TRUE(Sayable(window.name)) << "the window has no name";
            for (const AccessibleNode& node : reading.nodes) {
                if (IsControlRole(node.role) && node.Has("showing")) {
                    EXPECT_TRUE(Sayable(node.name))
                        << "a " << node.role << " without a name: '" << node.name << "'";
                    EXPECT_EQ(node.name.find("://"), std::string::npos)
                        << "a " << node.role << " read as a raw address: " << node.name;
                }
            }
            if (std::string_view(dialog.name) == "about") {
                EXPECT_TRUE(
                    std::any_of(reading.nodes.begin(), reading.nodes.end(),
                                [](const AccessibleNode& node) { return node.role == "link"; }))
                    << "the site is not read as a link";
            }
            if (language.code == kEnglish.code) {
                english[dialog.name] = reading.control_names;
                continue;
            }
            // Translated: the same controls, none with its English name.
            const auto& original = english[dialog.name];
            ASSERT_EQ(reading.control_names.size(), original.size());
            for (std::size_t i = 0; i < original.size(); ++i) {
                if (!SameInEveryLanguage(original[i])) {
                    EXPECT_NE(reading.control_names[i], original[i]) << "left in English";
                }
            }
        }
    }
}

TEST_F(DialogsAccessibleTest, AMessageBoxIsAnAlertWithItsTextAndItsAnswerFocused) {
    for (const Language& language : {kEnglish, kArabic}) {
        Use(language);
        SCOPED_TRACE(language.pack);
        const std::string text = app::GetText("VXEnvFailed", "Message");
        Reading reading;
        std::string yes_text;
        Run([&] { app::ShowMessage(0, text, "Corvane", app::MB_ICONERROR, false); },
            [&](ui::Window& dialog) {
                reading = Read();
                yes_text = dialog.FindControl("btnYes")->GetText();
            });
        ASSERT_FALSE(reading.nodes.empty());
        EXPECT_EQ(reading.nodes.front().role, "alert");
        EXPECT_EQ(reading.nodes.front().name, "Corvane");
        // The text is read once, from the alert's own label; a description
        // repeating it would be read a second time.
        EXPECT_EQ(reading.nodes.front().description, "");
        EXPECT_TRUE(std::any_of(
            reading.nodes.begin(), reading.nodes.end(),
            [&](const AccessibleNode& node) { return node.role == "label" && node.name == text; }))
            << "the alert's text is not in its label";
        const AccessibleNode* focused = nullptr;
        for (const AccessibleNode& node : reading.nodes) {
            if (node.Has("focused")) {
                focused = &node;
            }
        }
        ASSERT_NE(focused, nullptr) << "nothing has the focus";
        EXPECT_EQ(focused->role, "push button");
        EXPECT_EQ(focused->name, yes_text);
    }
}

TEST_F(DialogsAccessibleTest, EscapeAnswersCancelAndEnterTheDefaultButton) {
    struct Case {
        std::vector<std::string> keys;
        int answer;
    };
    const Case cases[] = {
        {{"Return"}, app::IDYES},
        {{"Escape"}, app::IDNO},
        {{"Tab", "Return"}, app::IDNO},  // Enter presses the button that has the focus
    };
    for (const Case& c : cases) {
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            const ui::WindowHandle handle = dialog.handle();
            TypeKeys(dialog.gtk_window(), c.keys);
            if (!UiTest::PumpUntil([&] { return !ui::IsWindow(handle); }, 3000)) {
                ADD_FAILURE() << "the keys left the dialog open";
                dialog.Close(0);
            }
        });
        EXPECT_EQ(app::ShowMessage(0, "Restart now?", "Corvane", app::MB_YESNO, false), c.answer)
            << c.keys.front();
    }
    ui::Window::SetModalHook(nullptr);

    // Escape in the settings cancels: a box ticked before it is not kept.
    const bool before =
        store.Locked([](const config::ModelStore& data) { return data.standby_server != 0; });
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        auto* box = dialog.FindControlAs<ui::Option>("optStandbyServer");
        box->Selected(!box->IsSelected());
        const ui::WindowHandle handle = dialog.handle();
        TypeKeys(dialog.gtk_window(), {"Escape"});
        if (!UiTest::PumpUntil([&] { return !ui::IsWindow(handle); }, 3000)) {
            ADD_FAILURE() << "Escape left the settings open";
            dialog.Close(0);
        }
    });
    dialogs::ShowSettingDialog(0, store);
    ui::Window::SetModalHook(nullptr);
    EXPECT_EQ(store.Locked([](const config::ModelStore& data) { return data.standby_server != 0; }),
              before);

    // Enter with the keyboard on a check box presses OK: the box keeps its
    // state (Enter does not tick it) and the settings are kept.
    bool closed = false;
    bool ticked_before = false;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        GtkWidget* box = dialog.FindControl("optStandbyServer")->widget();
        ticked_before = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box));
        gtk_widget_grab_focus(box);
        const ui::WindowHandle handle = dialog.handle();
        TypeKeys(dialog.gtk_window(), {"Return"});
        closed = UiTest::PumpUntil([&] { return !ui::IsWindow(handle); }, 3000);
        if (!closed) {
            EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)), ticked_before);
            dialog.Close(0);
        }
    });
    dialogs::ShowSettingDialog(0, store);
    ui::Window::SetModalHook(nullptr);
    EXPECT_TRUE(closed) << "Enter on a check box did not press OK";
    EXPECT_EQ(store.Locked([](const config::ModelStore& data) { return data.standby_server != 0; }),
              ticked_before);
}

TEST_F(DialogsAccessibleTest, TheKeyboardReturnsWhereItWasWhenADialogCloses) {
    // A window with a text box the user was typing in; a message over it,
    // answered with Escape; the keyboard is back in the text box.
    class Form : public app::MyBaseWindow {
      public:
        std::string GetSkinFile() const override { return "dlg_feedback.xml"; }
    } form;
    ASSERT_TRUE(form.Create(0, "", ui::kDialogStyle));
    GtkWidget* edit = form.FindControl("editContact")->widget();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(form.gtk_window())); }));
    TypeKeys(form.gtk_window(), {"shift"});  // the display's focus to the window
    gtk_widget_grab_focus(edit);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_has_focus(edit); })) << "no focus to begin with";
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        const ui::WindowHandle handle = dialog.handle();
        TypeKeys(dialog.gtk_window(), {"Escape"});
        if (!UiTest::PumpUntil([&] { return !ui::IsWindow(handle); }, 3000)) {
            ADD_FAILURE() << "Escape left the message open";
            dialog.Close(0);
        }
    });
    EXPECT_EQ(app::ShowMessage(form.handle(), "Saved.", "Corvane", app::MB_ICONINFORMATION, false),
              app::IDNO);
    ui::Window::SetModalHook(nullptr);
    EXPECT_TRUE(PumpUntil([&] { return gtk_widget_has_focus(edit); }))
        << "the keyboard did not return to the text box";
    form.DestroyWindow();
}

TEST_F(DialogsAccessibleTest, TabFollowsTheReadingOrderOfTheLanguage) {
    for (const Language& language : {kEnglish, kArabic}) {
        Use(language);
        SCOPED_TRACE(language.pack);
        // The focus walks the settings with Tab; the buttons of the bottom
        // row are met in reading order.
        std::vector<std::pair<std::string, int>> met;  // name, x on the screen
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            // Enough presses to pass every control of the dialog twice.
            for (int i = 0; i < 40; ++i) {
                TypeKeys(dialog.gtk_window(), {"Tab"});
                GtkWidget* focus = gtk_window_get_focus(dialog.gtk_window());
                for (const char* name : {"btnDefault", "btnYes", "btnNo"}) {
                    ui::Control* button = dialog.FindControl(name);
                    if (button != nullptr && button->widget() == focus) {
                        met.emplace_back(name, button->GetPos().left);
                    }
                }
            }
            dialog.Close(0);
        });
        dialogs::ShowSettingDialog(0, store);
        ui::Window::SetModalHook(nullptr);
        std::size_t first = 0;
        while (first < met.size() && met[first].first != "btnDefault") {
            ++first;
        }
        ASSERT_LE(first + 3, met.size()) << "Tab did not walk the buttons";
        EXPECT_EQ(met[first + 1].first, "btnYes");
        EXPECT_EQ(met[first + 2].first, "btnNo");
        for (std::size_t i = first + 1; i < first + 3; ++i) {
            if (language.code == kArabic.code) {
                EXPECT_LT(met[i].second, met[i - 1].second)
                    << met[i].first << " is not left of the one before";
            } else {
                EXPECT_GT(met[i].second, met[i - 1].second)
                    << met[i].first << " is not right of the one before";
            }
        }
    }
}

}  // namespace
}  // namespace lumbra::test
