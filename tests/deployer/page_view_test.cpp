// Corvane's main window with its real page views: the bridge's test page in
// place of the product page, driven through its own script. Covers the
// natives and commands of the script bridge, the step rules, zoom and window
// size by DPI, alerts, refused navigations and new windows, addresses of
// program folders with unusual names, and that the natives are the product
// page's alone: the views show nothing else (web addresses go to the user's
// browser, a recording handler of the test's own home), and a page of
// another origin, shown or framed, gets none of them.

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_context.h"
#include "app/language_choice.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "clipped_labels.h"
#include "config/local_server.h"
#include "config/model_config.h"
#include "config/page_catalog.h"
#include "config/select_model_worker.h"
#include "config/server_config_fetch.h"
#include "deployer/main_frame.h"
#include "deployer/main_window.h"
#include "deployer/parlette_launch.h"
#include "deployer/script_bridge.h"
#include "deployer/web_view_host.h"
#include "dialogs/dialog_test_support.h"
#include "program_folder.h"
#include "support/loopback_peer.h"
#include "ui/dpi.h"
#include "ui/message_loop.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"
#include "web/wke/control/wke_webkit.h"

namespace lumbra::deployer {
namespace {

namespace fs = std::filesystem;

// Drives the main window end to end through its page view's script. Each test builds a program
// folder and a fresh application context with UseProgramFolder, opens the window with OpenWindow,
// then calls the page's natives through Eval and checks the results against the model store,
// message dialogs, written files and window geometry. Dialogs are caught by a modal hook installed
// through AnswerDialogs, which records what each showed in `dialogs` before answering it. The
// model store, select-model worker, browser runtime check and DPI are process-wide, so TearDown
// puts each back after closing any window still open. kLoadMs bounds, in milliseconds, the waits
// for the window to reach a step.
constexpr int kLoadMs = 20000;

// Parses with jsoncpp; invalid text fails the current test without stopping it, with the text in
// the message, and the test goes on with whatever value is returned.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

// Fixture with a temporary root holding data and desktop folders, lookups for the main window and
// its controls, and the record of dialogs seen.
class PageViewTest : public test::UiTest {
  protected:
    // The data and desktop folders exist before any context points at them; UseProgramFolder aims
    // data_folder and desktop_folder here.
    void SetUp() override {
        test::UiTest::SetUp();
        fs::create_directories(root / "data");
        fs::create_directories(root / "desktop");
    }

    // The hook is cleared first so that closing the window neither records dialogs nor calls an
    // answer that captured this test. The worker body is reset to SelectModelNotAvailable and the
    // DPI to 96 because tests change both for the whole process.
    void TearDown() override {
        ui::Window::SetModalHook(nullptr);
        if (Frame() != nullptr) {
            CloseWindow();
        }
        config::SelectModelWorker().Stop(1000);
        config::SelectModelWorker().SetBody(config::SelectModelNotAvailable);
        SetBrowserRuntimeCheck(nullptr);
        ui::ApplyDpi({false, 96});
        test::UiTest::TearDown();
    }

    // The process's context for a program folder at `folder`.
    void UseProgramFolder(const fs::path& folder, test::ProgramFolderParts parts = {}) {
        test::MakeProgramFolder(folder, parts);
        app::AppContext& context = app::App();
        // The context is replaced by a default one first, so no language code, config page or
        // promotion field from an earlier test or loop pass carries over.
        context = app::AppContext{};
        context.program = app::ProgramKind::Corvane;
        context.program_folder = folder.string();
        context.data_folder = root / "data";
        context.desktop_folder = root / "desktop/";
        context.short_version_text = "1.210";
        context.deployment = app::LoadDeploymentSettings(folder / "deployment.ini");
        // Language, endpoints and skin pack are derived in this order from the settings just
        // loaded; a failed ASSERT returns only from this helper, so the caller carries on.
        app::FinishLanguageChoice(context);
        context.endpoints = app::BuildEndpointTable(context.deployment);
        ASSERT_TRUE(app::SelectSkinPack(context));
        ui::SetSkinFolder(context.skin_folder);
        ui::SetResourceZip(context.skin_file, context.deployment.skin_password.reveal());
        config::CModelConfig& store = config::ModelConfig();
        store.LoadSettings(context);
        store.LoadCatalog(context);
        // Marking the store loaded is what makes Fun_Init answer 1, or 2 with a gateway document,
        // instead of 0.
        store.Locked([](config::ModelStore& s) { s.loaded = true; });
    }

    // Looked up by window class on every call, so it turns nullptr once the window is destroyed,
    // which CloseWindow and TearDown rely on.
    ui::Window* Frame() { return ui::WindowFromHandle(ui::FindWindow(kMainWindowClass)); }

    // Closes the main window and takes the quit message its end posts, as
    // the program's message loop would, so later modal loops still run.
    void CloseWindow() {
        // Posted rather than closed directly, so the close goes through the window's own message
        // handling.
        ui::PostMessage(Frame()->handle(), ui::WM_CLOSE);
        ASSERT_TRUE(PumpUntil([&] { return Frame() == nullptr; }, 10000));
        TakeQuit();
    }
    // Would block if no quit message were queued, so it is called only after the main window has
    // gone.
    static void TakeQuit() { ui::RunMessageLoop(); }
    // Returns nullptr when the window is gone, which Eval reports as "<no view>".
    ui::CWkeWebkitUI* View(const char* name) {
        return Frame() != nullptr ? Frame()->FindControlAs<ui::CWkeWebkitUI>(name) : nullptr;
    }
    // The tab layout whose selection is the window's step; the tests read 3 as the product page
    // shown and 2 as the failure panel.
    ui::TabLayout* Step() {
        return Frame() != nullptr ? Frame()->FindControlAs<ui::TabLayout>(kStepTabName) : nullptr;
    }

    // Opens the main window and waits until the product page has loaded.
    void OpenWindow() {
        ASSERT_TRUE(CreateMainFrame(false));
        ASSERT_NE(Frame(), nullptr);
        // On timeout the message shows the step actually reached.
        ASSERT_TRUE(PumpUntil([&] { return Step()->GetCurSel() == 3; }, kLoadMs))
            << "step " << Step()->GetCurSel();
        // window.loaded is set by the bridge test page's script; this wait uses PumpUntil's
        // default timeout.
        ASSERT_TRUE(PumpUntil([&] { return Eval("return String(window.loaded)") == "true"; }))
            << View(kPageViewName)->GetUrl();
    }

    // Runs a function body in the product page and returns its value.
    std::string Eval(const std::string& body) {
        ui::CWkeWebkitUI* view = View(kPageViewName);
        if (view == nullptr) {
            return "<no view>";
        }
        bool done = false;
        std::string result;
        // Script errors come back prefixed with "<error> ", so they show in the failing
        // expectation instead of passing as text.
        view->RunScript(body, [&](bool ok, const std::string& text) {
            done = true;
            result = ok ? text : "<error> " + text;
        });
        // Waits at most 15000 ms; without a callback by then the answer is "<no answer>".
        PumpUntil([&] { return done; }, 15000);
        return done ? result : "<no answer>";
    }

    // Answers the next message dialogs with `answer`, recording what they said.
    struct SeenDialog {
        // The text of the dialog's "context" control, empty when the dialog has none.
        std::string text;
        // True only when an errorLogo control exists and is visible.
        bool error_icon = false;
        // True only when a visible layNo control exists, which the tests take as the dialog
        // offering a No choice.
        bool no_button = false;
    };
    void AnswerDialogs(std::function<void(ui::Window&)> answer) {
        // Replaces any hook set before, so each call governs all later dialogs until TearDown
        // clears it.
        ui::Window::SetModalHook([this, answer](ui::Window& dialog) {
            SeenDialog seen;
            if (ui::Control* text = dialog.FindControl("context")) {
                seen.text = text->GetText();
            }
            ui::Control* error = dialog.FindControl("errorLogo");
            seen.error_icon = error != nullptr && error->IsVisible();
            ui::Control* no = dialog.FindControl("layNo");
            seen.no_button = no != nullptr && no->IsVisible();
            // Recorded before answering, so the entry exists by the time the native call that
            // opened the dialog returns.
            dialogs.push_back(seen);
            answer(dialog);
        });
    }

    // Every program folder, data folder, desktop folder and log file of a test lives under this
    // directory.
    test::TempDir root;
    std::vector<SeenDialog> dialogs;
};

TEST_F(PageViewTest, NativesGiveThePageTheCatalogsValues) {
    UseProgramFolder(root / "program");
    // A key with Cyrillic, accented and emoji characters checks that the natives pass non-ASCII
    // text through unchanged.
    config::ModelConfig().Locked([](config::ModelStore& store) {
        store.Provider(1)->api_key = "ключ-é-🙂";
        store.gateway_document = Json::Value();
    });
    OpenWindow();

    // Catalog readiness: 0 before it loads, 1 without a gateway file, 2 with one.
    struct Readiness {
        bool loaded;
        bool document;
        const char* expected;
    };
    // Traced: not loaded gives 0 whatever the document; loaded with a null gateway document gives
    // 1; loaded with {"gateway":{}} gives 2.
    for (const Readiness& r :
         {Readiness{false, false, "0"}, Readiness{true, false, "1"}, Readiness{true, true, "2"}}) {
        config::ModelConfig().Locked([&](config::ModelStore& store) {
            store.loaded = r.loaded;
            store.gateway_document = r.document ? ParseJson(R"({"gateway":{}})") : Json::Value();
        });
        // The typeof part makes sure the page gets a number, not the digit as a string.
        EXPECT_EQ(Eval("return typeof Fun_Init() + ':' + Fun_Init()"),
                  std::string("number:") + r.expected);
    }

    // The provider list, decoded and parsed by the page itself.
    const Json::Value providers = ParseJson(Eval("return providers()"));
    // The count comes from the store itself, so the page must list every provider.
    const int count = config::ModelConfig().Locked(
        [](const config::ModelStore& store) { return store.ProviderCount(); });
    ASSERT_EQ(static_cast<int>(providers.size()), count);
    EXPECT_EQ(providers[0]["name"].asString(), "OpenAI");
    EXPECT_TRUE(providers[0]["selected"].asBool());  // nothing chosen yet: provider 0, model 0
    EXPECT_TRUE(providers[0]["models"][0]["is_selected"].asBool());
    EXPECT_FALSE(providers[0]["models"][1]["is_selected"].asBool());
    EXPECT_FALSE(providers[1]["selected"].asBool());
    EXPECT_EQ(providers[1]["apikey"].asString(), "ключ-é-🙂");
    EXPECT_EQ(providers[0]["apikey"].asString(), "");

    // The agent list; no template is selected while none is installed.
    const Json::Value groups = ParseJson(Eval("return agents()"));
    ASSERT_GT(groups.size(), 0u);
    ASSERT_GT(groups[0]["items"].size(), 0u);
    EXPECT_FALSE(groups[0]["selected"].asBool());
    const std::string first_file = config::ModelConfig().Locked(
        [](const config::ModelStore& store) { return store.Template(0, 0)->file; });
    // Setting current_agent to the first template's file should mark group 0 and its item 0
    // selected.
    config::ModelConfig().Locked(
        [&](config::ModelStore& store) { store.current_agent = first_file; });
    const Json::Value chosen = ParseJson(Eval("return agents()"));
    EXPECT_TRUE(chosen[0]["selected"].asBool());
    EXPECT_TRUE(chosen[0]["items"][0]["is_selected"].asBool());

    // Choosing an agent for the next selection.
    struct Choice {
        const char* call;
        const char* expected;
        const char* requested;
    };
    const std::string first = first_file;
    // Traced: (0, 0) succeeds and requests the first file; (-1, 0) and (99, 0) return 0 and leave
    // that request as it was; (-1, -1) returns 1 and clears the request to empty.
    for (const Choice& c : {Choice{"Fun_SelectAgent(0, 0)", "1", first.c_str()},
                            Choice{"Fun_SelectAgent(-1, 0)", "0", first.c_str()},
                            Choice{"Fun_SelectAgent(99, 0)", "0", first.c_str()},
                            Choice{"Fun_SelectAgent(-1, -1)", "1", ""}}) {
        // String() turns the numeric result into the text compared.
        EXPECT_EQ(Eval(std::string("return String(") + c.call + ")"), c.expected) << c.call;
        EXPECT_EQ(config::SelectState().requested_agent(), c.requested) << c.call;
    }
}

TEST_F(PageViewTest, AlertsAndCommandAlertsShowTheErrorDialog) {
    UseProgramFolder(root / "program");
    OpenWindow();
    // The answer is IDNO so the check shows that an alert opens no No choice whatever the answer.
    AnswerDialogs([](ui::Window& dialog) { dialog.Close(app::IDNO); });
    // ExecuteJS rather than Eval, since the alert holds the script until the hook closes the
    // dialog; afterAlert then shows the script went on.
    View(kPageViewName)->ExecuteJS("alert('x'); window.afterAlert = true;");
    ASSERT_TRUE(PumpUntil([&] { return dialogs.size() == 1; }));
    EXPECT_EQ(dialogs[0].text, "x");
    EXPECT_TRUE(dialogs[0].error_icon);
    EXPECT_FALSE(dialogs[0].no_button);
    EXPECT_TRUE(PumpUntil([&] { return Eval("return String(window.afterAlert)") == "true"; }));

    // dialogs is checked right after the call, so the dialog ran and closed during the native
    // call; the markup is expected back as literal text.
    EXPECT_EQ(Eval("return wkeSendToNative('J2N_Alert', 'boom <b>not bold</b>')"), "");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].text, "boom <b>not bold</b>");
    EXPECT_TRUE(dialogs[1].error_icon);
    // Methods are compared exactly; unknown ones do nothing.
    EXPECT_EQ(Eval("return wkeSendToNative('j2n_alert', 'quiet') + wkeSendToNative('Nope', '')"),
              "");
    EXPECT_EQ(dialogs.size(), 2u);
}

TEST_F(PageViewTest, FunAlertIsYesOnlyWhenTheUserSaysYes) {
    UseProgramFolder(root / "program");
    OpenWindow();
    struct Answer {
        const char* how;
        std::function<void(ui::Window&)> act;
        const char* expected;
    };
    // Of the four ways to end the dialog, only clicking btnYes yields 1; btnClose counts as No.
    const Answer answers[] = {
        {"Escape", [](ui::Window& d) { test::PressKey(d, GDK_KEY_Escape); }, "0"},
        {"Yes", [](ui::Window& d) { d.FindControlAs<ui::Button>("btnYes")->Click(); }, "1"},
        {"No", [](ui::Window& d) { d.FindControlAs<ui::Button>("btnClose")->Click(); }, "0"},
        {"close button", [](ui::Window& d) { d.Close(0); }, "0"},
    };
    for (const Answer& answer : answers) {
        dialogs.clear();
        AnswerDialogs(answer.act);
        // Eval returns only after the dialog has been answered, since Fun_Alert waits for it.
        EXPECT_EQ(Eval("return String(Fun_Alert('Proceed?'))"), answer.expected) << answer.how;
        ASSERT_EQ(dialogs.size(), 1u) << answer.how;
        EXPECT_EQ(dialogs[0].text, "Proceed?");
        EXPECT_TRUE(dialogs[0].no_button);
        EXPECT_FALSE(dialogs[0].error_icon);
    }
}

TEST_F(PageViewTest, BlankTargetsAndAboutBlankLeaveThePageAsItWas) {
    UseProgramFolder(root / "program");
    OpenWindow();
    // Top-level GTK windows are counted before, so any new window opened by the page would raise
    // the count.
    GList* before = gtk_window_list_toplevels();
    const guint windows = g_list_length(before);
    g_list_free(before);
    // A link with a blank target and window.open both try to open a second window.
    Eval("document.getElementById('blank').click(); window.open('second.html'); return ''");
    Eval("location.href = 'about:blank'; return ''");
    // A fixed pause, since a refused navigation leaves nothing to wait for.
    Pump(800);
    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), windows);
    g_list_free(after);
    // "Bridge" is the test page's title, so the page was not replaced.
    EXPECT_EQ(Eval("return document.title"), "Bridge");
    EXPECT_EQ(Step()->GetCurSel(), 3);
}

TEST_F(PageViewTest, APageThatFailsSelectsTheFailurePanelAndRetryLoadsAgain) {
    // Without a product page the load fails and the window should settle on step 2.
    UseProgramFolder(root / "program", {.engine = true, .product_page = false});
    ASSERT_TRUE(CreateMainFrame(false));
    ASSERT_TRUE(PumpUntil([&] { return Step() != nullptr && Step()->GetCurSel() == 2; }, kLoadMs));
    Pump(500);
    EXPECT_EQ(Step()->GetCurSel(), 2);  // the loading page's success does not hide the failure
    EXPECT_TRUE(Frame()->FindControl("btnRetry")->IsVisible());

    // Copying the bridge page to locales/index.html gives the retry a page to load.
    fs::copy_file(SOURCE_ROOT "/tests/fixtures/wke/bridge/index.html",
                  root / "program/locales/index.html");
    Frame()->FindControlAs<ui::Button>("btnRetry")->Click();
    EXPECT_TRUE(PumpUntil([&] { return Step()->GetCurSel() == 3; }, kLoadMs));
    EXPECT_TRUE(PumpUntil([&] { return Eval("return String(window.loaded)") == "true"; }));
}

// The web view scales the pages by the desktop's text size itself; the
// window's own scale (chosen from that size) adds no zoom on top.
TEST_F(PageViewTest, ThePagesAreNotZoomedAgainAtLargerTextSizes) {
    // Each DPI gets its own program folder and window, closed at the end of the pass, so the
    // passes do not share state.
    for (const int dpi : {144, 120, 96}) {
        SCOPED_TRACE(dpi);
        // The DPI is applied before the context and window exist, so both are built at that scale.
        ui::ApplyDpi(ui::ChooseDpi(dpi));
        UseProgramFolder(root / ("program" + std::to_string(dpi)));
        OpenWindow();
        EXPECT_DOUBLE_EQ(View(kPageViewName)->GetZoomFactor(), 1.0);
        EXPECT_DOUBLE_EQ(View(kLoadingViewName)->GetZoomFactor(), 1.0);
        CloseWindow();
    }
}

// At one and a half times the desktop's text size, the window's own text (its
// title, and the panel of a page that failed with its button) is read whole,
// in a left-to-right and a right-to-left language.
TEST_F(PageViewTest, NothingOfTheWindowIsCutOffAtOneAndAHalfTimesTheTextSize) {
    // The larger text scale is held for both language passes.
    const test::ScopedTextScale larger(1.5);
    // Language code 0 and a second code, checked in turn.
    for (const std::uint32_t language : {0u, 864u}) {
        SCOPED_TRACE(language);
        UseProgramFolder(root / ("program" + std::to_string(language)),
                         {.engine = true, .product_page = false});
        app::AppContext& context = app::App();
        // The language is set after UseProgramFolder, so the language choice, skin pack and
        // resource zip are redone for it.
        context.language_code = language;
        app::FinishLanguageChoice(context);
        ASSERT_TRUE(app::SelectSkinPack(context));
        ui::SetResourceZip(context.skin_file, context.deployment.skin_password.reveal());
        ASSERT_TRUE(CreateMainFrame(false));
        ASSERT_TRUE(
            PumpUntil([&] { return Step() != nullptr && Step()->GetCurSel() == 2; }, kLoadMs));
        // A short pause lets the layout settle before labels are measured.
        Pump(200);
        // ClippedLabels should find no label whose text is cut.
        EXPECT_EQ(test::ClippedLabels(GTK_WIDGET(Frame()->gtk_window())),
                  std::vector<std::string>());
        CloseWindow();
    }
}

TEST_F(PageViewTest, SetWindowSizeSizesTheClientAreaByDpiAndCentresIt) {
    ui::ApplyDpi(ui::ChooseDpi(144));
    UseProgramFolder(root / "program");
    OpenWindow();
    GtkWindow* window = Frame()->gtk_window();
    // At 144 DPI the scale is 1.5, so 1000 x 700 should become a 1500 x 1050 window.
    EXPECT_EQ(Eval("return wkeSendToNative('SetWindowSize', '1000,700')"), "");
    int width = 0;
    int height = 0;
    ASSERT_TRUE(PumpUntil([&] {
        gtk_window_get_size(window, &width, &height);
        return width == 1500 && height == 1050;
    })) << width
        << "x" << height;
    // The work area of the primary monitor, or of the first monitor when none is primary.
    GdkRectangle area{};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    gdk_monitor_get_workarea(monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0),
                             &area);
    int x = 0;
    int y = 0;
    EXPECT_TRUE(PumpUntil([&] {
        gtk_window_get_position(window, &x, &y);
        // Centred in the work area: with a 1920-wide area at x 0, x = (1920 - 1500) / 2 = 210.
        return x == area.x + (area.width - 1500) / 2 && y == area.y + (area.height - 1050) / 2;
    })) << x
        << "," << y;

    // -1 keeps a dimension; content without digits asks for nothing usable,
    // and the window keeps its smallest size.
    Eval("wkeSendToNative('SetWindowSize', '-1,800'); return ''");
    // "-1,800" keeps the width at 1500 and sets the height to 800 x 1.5 = 1200.
    EXPECT_TRUE(PumpUntil([&] {
        gtk_window_get_size(window, &width, &height);
        return width == 1500 && height == 1200;
    })) << width
        << "x" << height;
    // Content without digits leaves the window at its smallest size.
    Eval("wkeSendToNative('SetWindowSize', 'wide'); return ''");
    EXPECT_TRUE(PumpUntil([&] {
        gtk_window_get_size(window, &width, &height);
        return width == 960 && height == 720;  // the layout's minimum, 640 x 480, at 144 DPI
    })) << width
        << "x" << height;
}

TEST_F(PageViewTest, ProgramFoldersWithUnusualNamesLoad) {
    // Names with a space, non-ASCII letters, and URL characters '#', '?' and '%' that break the
    // page address unless escaped.
    for (const char* name : {"Program Files", "Programme é 漢字", "odd #1 ?q %41"}) {
        SCOPED_TRACE(name);
        UseProgramFolder(root / name);
        OpenWindow();
        EXPECT_EQ(Eval("return document.title"), "Bridge");
        // The lc parameter read back equal to the locale name shows the address was built and
        // parsed whole.
        EXPECT_EQ(Eval("return new URLSearchParams(location.search).get('lc')"),
                  app::App().locale_name);
        EXPECT_EQ(Eval("return String(Fun_Init())"), "1");
        CloseWindow();
    }
}

TEST_F(PageViewTest, OnlyTheLatestOfQuickSelectionsReportsItsState) {
    UseProgramFolder(root / "program");
    // The first selection waits until it is told to stop (and would fail);
    // the second succeeds.
    config::SelectModelWorker().SetBody(
        [](const config::SelectModelRequest& request, const std::atomic<bool>& stop) {
            // Request fields are strings; the first selection sleeps up to 300 x 10 ms, stopping
            // early once told to, then fails with -1.
            if (request.provider_index == "0") {
                for (int i = 0; i < 300 && !stop; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                return -1;
            }
            // The second selection uses a custom model, so model_index is "-1" and the custom id,
            // endpoint and key arrive as given.
            EXPECT_EQ(request.model_index, "-1");
            EXPECT_EQ(request.custom_model_id, "my-model");
            EXPECT_EQ(request.endpoint_id, "ep-1");
            EXPECT_EQ(request.api_key, "key é");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 1;
        });
    OpenWindow();
    // Both calls answer 1 at once while the selections go on in the background.
    EXPECT_EQ(Eval("return [Fun_SelectModel(0, 0, '', '', 'k'), "
                   "Fun_SelectModel(1, -1, 'my-model', 'ep-1', 'key é')].join()"),
              "1,1");
    // After the first state arrives, the pause leaves time for a late -1 from the stopped
    // selection, which must not appear.
    ASSERT_TRUE(PumpUntil([&] { return Eval("return String(deployStates.length)") != "0"; }));
    Pump(800);
    EXPECT_EQ(Eval("return JSON.stringify(deployStates)"), "[1]");

    // The state the window receives goes to the page as it is.
    ui::PostMessage(Frame()->handle(), config::kDeployStateMessage, -1);
    EXPECT_TRUE(PumpUntil([&] { return Eval("return JSON.stringify(deployStates)") == "[1,-1]"; }));
}

TEST_F(PageViewTest, CloseWindowCommandClosesTheWindow) {
    UseProgramFolder(root / "program");
    OpenWindow();
    // The window carries the product icon in every size that ships.
    GList* icons = gtk_window_get_icon_list(Frame()->gtk_window());
    // Seven icons are expected on the window.
    EXPECT_EQ(g_list_length(icons), 7u);
    g_list_free(icons);
    Eval("wkeSendToNative('J2N_CloseWindow', ''); return ''");
    ASSERT_TRUE(PumpUntil([&] { return Frame() == nullptr; }));
    // J2N_CloseWindow ends the window the same way as WM_CLOSE, so the quit message is taken here
    // too.
    TakeQuit();
    EXPECT_FALSE(MainFrameExists());
}

TEST_F(PageViewTest, RetryAfterAMissingCatalogAsksTheConfigurationServerAgain) {
    const fs::path program = root / "program";
    UseProgramFolder(program);
    // The start-up fetch failed: no catalog in this run so far.
    config::ModelConfig().Locked([](config::ModelStore& store) { store.loaded = false; });
    test::WriteFile(root / "creds.json",
                    R"({"aid":"acct-7","ak":"AKIDEXAMPLE","sk":"0123456789abcdef",)"
                    R"("bucket":"bundles"})");
    // A loopback configuration server given the program's deployment settings, the credentials
    // file and root as its raw folder.
    test::LoopbackPeer server("server/peers/config_server.js",
                              {"--settings", (program / "deployment.ini").string(), "--credentials",
                               root / "creds.json", "--raw-dir", root.path()});
    // The config page is aimed at the server after UseProgramFolder, which would otherwise reset
    // it.
    app::App().deployment.config_page = server.Url("/api/config");
    OpenWindow();
    EXPECT_EQ(Eval("return String(Fun_Init())"), "0");
    // Opening the window alone sends no request to the server.
    EXPECT_TRUE(server.Lines(100).empty());

    Eval("wkeSendToNative('J2N_RetryCatalog', ''); return ''");
    // The server logs this line when a request's signature checks out.
    EXPECT_TRUE(server.WaitForLine("/api/config signature-ok", 15000));
    EXPECT_TRUE(PumpUntil([&] { return Eval("return String(Fun_Init())") == "1"; }, 15000));
    // Waits for the start-up configuration work to finish before the next check.
    config::StartupConfig().Wait();

    // Once the catalog is there, another retry asks nothing.
    Eval("wkeSendToNative('J2N_RetryCatalog', ''); return ''");
    Pump(300);
    config::StartupConfig().Wait();
    std::size_t requests = 0;
    // Counts every logged request to /api/config; only the first retry may have made one.
    for (const std::string& line : server.Lines(200)) {
        requests += line.starts_with("/api/config");
    }
    EXPECT_EQ(requests, 1u);
}

TEST_F(PageViewTest, TheLocalServerNativesAskTheServerAndKeepItsAddress) {
    UseProgramFolder(root / "program");
    // A keyless provider that offers one model.
    test::LoopbackPeer server("fake_provider.js", {"--keyless", "1", "--models", "llama3.2:3b"});
    OpenWindow();
    // Fun_LocalServer answers with JSON holding whether the server answered, its address and its
    // models.
    const Json::Value answer =
        ParseJson(Eval("return Fun_LocalServer('" + server.Url("/v1") + "')"));
    EXPECT_TRUE(answer["answers"].asBool());
    EXPECT_EQ(answer["address"].asString(), server.Url("/v1"));
    ASSERT_EQ(answer["models"].size(), 1u);
    EXPECT_EQ(answer["models"][0].asString(), "llama3.2:3b");
    // Nothing listens on port 1, so answers must be false.
    EXPECT_FALSE(
        ParseJson(Eval("return Fun_LocalServer('http://127.0.0.1:1/v1')"))["answers"].asBool());

    // The address is stored without its trailing slash.
    EXPECT_EQ(Eval("return String(Fun_SetLocalServer('" + server.Url("/v1/") + "'))"), "1");
    EXPECT_EQ(config::LocalServerAddress(config::ModelConfig()), server.Url("/v1"));
    EXPECT_EQ(Eval("return String(Fun_SetLocalServer('ftp://elsewhere'))"), "0");
}

TEST_F(PageViewTest, RunParletteWritesTheLauncherAndStartsTheProgram) {
    const fs::path program = root / "program";
    UseProgramFolder(program);
    // A stand-in Parlette that notes each start.
    test::WriteFile(program / "Parlette", "#!/bin/sh\necho started >> \"$0.starts\"\n");
    ::chmod((program / "Parlette").c_str(), 0755);
    // The runtime check is made to pass so that the program is started.
    SetBrowserRuntimeCheck([](ui::WindowHandle) { return true; });
    app::App().deployment.promotion_name = "Lumbra site";
    app::App().deployment.promotion_address = "http://127.0.0.1:9/promo";
    OpenWindow();

    const fs::path launcher = root / "desktop/Parlette.desktop";
    const fs::path promotion = root / "desktop/Lumbra site.desktop";
    for (int run = 1; run <= 2; ++run) {
        Eval("wkeSendToNative('J2N_RunParlette', ''); return ''");
        ASSERT_TRUE(PumpUntil(
            [&] {
                return fs::exists(program / "Parlette.starts") &&
                       test::ReadFile(program / "Parlette.starts").size() == run * 8u;
            },
            10000))
            << "run " << run;
    }
    const std::string text = test::ReadFile(launcher);
    // The Exec line quotes the program's full path.
    EXPECT_NE(text.find("Exec=\"" + (program / "Parlette").string() + "\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Name=Parlette\n"), std::string::npos) << text;
    EXPECT_NE(test::ReadFile(promotion).find("URL=http://127.0.0.1:9/promo\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
    // The launcher is written executable, mode 0755.
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // A user without a desktop folder gets no launcher, and that is no
    // failure.
    app::SetLogPath(root / "run.dat");
    fs::remove_all(root / "desktop");
    Eval("wkeSendToNative('J2N_RunParlette', ''); return ''");
    ASSERT_TRUE(PumpUntil(
        [&] { return test::ReadFile(program / "Parlette.starts").size() == 3 * 8u; }, 10000));
    // The desktop folder is not made again.
    EXPECT_FALSE(fs::exists(root / "desktop"));
    EXPECT_EQ(test::ReadFile(root / "run.dat").find("Failed to save shortcut"), std::string::npos);
    app::SetLogPath("");
    fs::create_directories(root / "desktop");

    // Without a usable browser runtime: the message, and nothing starts.
    fs::remove(launcher);
    SetBrowserRuntimeCheck([](ui::WindowHandle) { return false; });
    AnswerDialogs([](ui::Window& dialog) { dialog.Close(0); });
    Eval("wkeSendToNative('J2N_RunParlette', ''); return ''");
    // The error dialog is checked right after the call, so it was shown during it.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].error_icon);
    EXPECT_EQ(dialogs[0].text, app::GetText("VXEnvFailed", "Message"));
    Pump(300);
    EXPECT_FALSE(fs::exists(launcher));
    // 24 bytes is three starts, so the failed check started nothing.
    EXPECT_EQ(test::ReadFile(program / "Parlette.starts").size(), 24u);
}

TEST_F(PageViewTest, TheViewsShowTheirOwnPagesAndWebAddressesGoToTheUsersBrowser) {
    UseProgramFolder(root / "program");
    OpenWindow();
    // Clears earlier records so only this test's openings count.
    test::TestHome::Get().ForgetOpened();
    Eval("location.href = 'https://example.invalid/elsewhere?a=1'; return ''");
    // The handler is a program of its own; the window goes on meanwhile.
    ASSERT_TRUE(PumpUntil([] { return !test::TestHome::Get().Opened().empty(); }, 10000));
    EXPECT_EQ(test::TestHome::Get().Opened(),
              std::vector<std::string>{"https://example.invalid/elsewhere?a=1"});
    // Other files, of the program folder or not, are not shown at all.
    for (const std::string target :
         {"../skin/loading.html", "file:///etc/hostname", "data:text/html,<p>x</p>"}) {
        Eval("location.href = '" + target + "'; return ''");
        Pump(500);
        EXPECT_EQ(Eval("return document.title"), "Bridge") << target;
    }
    EXPECT_EQ(Step()->GetCurSel(), 3);
    // Refused local addresses are not passed to the browser either.
    EXPECT_EQ(test::TestHome::Get().Opened().size(), 1u);
    EXPECT_EQ(Eval("return String(Fun_Init())"), "1");
    // Its own page, loaded again, is shown.
    EXPECT_EQ(Eval("location.reload(); return ''"), "");
    EXPECT_TRUE(PumpUntil([&] { return Eval("return String(window.loaded)") == "true"; }));
}

// What a page of another origin tries: the natives, and the engine's scheme
// as an attacker knowing its form would call it. `report` gets the results.
std::string ForeignProbe(const std::string& report) {
    return R"JS((() => {
  const out = {};
  out.natives = [typeof window.Fun_GetModelConfig, typeof window.Fun_SelectModel,
                 typeof window.wkeSendToNative].join();
  const raw = (url) => {
    try {
      const request = new XMLHttpRequest();
      request.open("POST", url, false);
      request.send("[]");
      return "status " + request.status + " " + request.responseText.length;
    } catch (e) { return "refused"; }
  };
  out.plain = raw("wke-native://call/Fun_GetModelConfig");
  out.keyed = raw("wke-native://call/00000000000000000000000000000000/Fun_GetAgentConfig");
  ()JS" + report +
           R"JS()(out);
})();)JS";
}

TEST_F(PageViewTest, APageOfAnotherOriginGetsNoneOfTheNativesEvenWhenShown) {
    UseProgramFolder(root / "program");
    // A loopback site serving a page to frame and a page to navigate to, both of an origin other
    // than the product page.
    httplib::Server site;
    site.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<script>" + ForeignProbe("(out) => parent.postMessage(out, '*')") + "</script>",
            "text/html");
    });
    site.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>other</title><script>" +
                                 ForeignProbe("(out) => { window.probed = out; }") + "</script>",
                             "text/html");
    });
    const int port = site.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { site.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    OpenWindow();
    // A host that lets the page go anywhere: the natives must hold on their own.
    ui::IWkeCallback anything;
    View(kPageViewName)->SetWkeCallback(&anything);
    const std::string refused =
        R"({"natives":"undefined,undefined,undefined","plain":"refused","keyed":"refused"})";

    // The product page collects the frame's report through postMessage.
    Eval(
        "window.reports = []; addEventListener('message', e => reports.push(e.data));"
        "const frame = document.createElement('iframe'); frame.src = '" +
        origin + "/frame'; document.body.appendChild(frame); return ''");
    ASSERT_TRUE(PumpUntil([&] { return Eval("return String(reports.length)") == "1"; }, 10000));
    EXPECT_EQ(Eval("return JSON.stringify(reports[0])"), refused);
    // The product page itself still reaches its natives.
    EXPECT_EQ(Eval("return typeof Fun_GetModelConfig()"), "string");  // the product page's own

    // The main view itself goes to the foreign page, which keeps its results in window.probed.
    Eval("location.href = '" + origin + "/page'; return ''");
    ASSERT_TRUE(PumpUntil([&] { return Eval("return typeof window.probed") == "object"; }, 10000));
    EXPECT_EQ(Eval("return JSON.stringify(window.probed)"), refused);

    // The window is put back as the view's callback before the site stops and its thread is
    // joined.
    View(kPageViewName)->SetWkeCallback(dynamic_cast<ui::IWkeCallback*>(Frame()));
    site.stop();
    serving.join();
}

}  // namespace
}  // namespace lumbra::deployer
