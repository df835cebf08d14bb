// The product page in Corvane's own main window, on the program's own page
// engine and script bridge: the natives answer from the shipped catalog, a
// deployment goes to the select-model worker, and its outcome comes back
// through the window's message as in the running program. The worker's body
// is the test's, so no gateway is started.
//
// With LUMBRA_PAGE_SHOTS=<folder> the test also saves pictures of the whole
// window (title bar included) there.

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/app_context.h"
#include "app/language_choice.h"
#include "config/model_config.h"
#include "config/select_model_state.h"
#include "config/select_model_worker.h"
#include "deployer/main_frame.h"
#include "deployer/main_window.h"
#include "deployer/web_view_host.h"
#include "program_folder.h"
#include "ui/controls.h"
#include "ui/message_loop.h"
#include "ui/skin_resources.h"
#include "ui/window_registry.h"
#include "ui_test_support.h"
#include "web/wke/control/wke_webkit.h"

namespace lumbra::deployer {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root holding the data, desktop and program folders. The helpers
// drive the page by running scripts in the main window's page view and pumping the message loop
// until they answer, so every step runs on the test's thread.
class ProductPageWindowTest : public test::UiTest {
  protected:
    void SetUp() override {
        test::UiTest::SetUp();
        // The data and desktop folders must exist before UseProgramFolder, which points the app
        // context at them.
        fs::create_directories(root / "data");
        fs::create_directories(root / "desktop");
        UseProgramFolder(root / "program");
    }

    void TearDown() override {
        // No window means the test ended before creating one, so there is nothing to close.
        if (Frame() != nullptr) {
            ui::PostMessage(Frame()->handle(), ui::WM_CLOSE);
            // Waits up to ten seconds until no window of the main class is left.
            PumpUntil([&] { return Frame() == nullptr; }, 10000);
            ui::RunMessageLoop();  // takes the quit message the window's end posts
        }
        // The worker is stopped, with up to a second's wait, before its body is put back. The
        // test's body captured the finished test's locals by reference and must not run again.
        config::SelectModelWorker().Stop(1000);
        config::SelectModelWorker().SetBody(config::SelectModelNotAvailable);
        test::UiTest::TearDown();
    }

    // A program folder with the build's engine, skins and languages, and the
    // real product page and loading page.
    void UseProgramFolder(const fs::path& folder) {
        // The generated loading page is swapped for the shipped one. It is removed first because
        // copy_file with default options fails when the target exists.
        test::MakeProgramFolder(folder, {.engine = true, .product_page = false});
        fs::remove(folder / "skin/loading.html");
        fs::copy_file(DIST_DIR "/skin/loading.html", folder / "skin/loading.html");
        fs::copy_file(DIST_DIR "/locales/index.html", folder / "locales/index.html");
        // The locale assets are linked, not copied, so the page loads them from the distribution
        // folder.
        fs::create_directory_symlink(DIST_DIR "/locales/assets", folder / "locales/assets");
        app::AppContext& context = app::App();
        // Resetting the shared context to its defaults keeps nothing from an earlier test.
        context = app::AppContext{};
        context.program = app::ProgramKind::Corvane;
        context.program_folder = folder.string();
        context.data_folder = root / "data";
        context.desktop_folder = root / "desktop/";
        context.deployment = app::LoadDeploymentSettings(folder / "deployment.ini");
        app::FinishLanguageChoice(context);
        context.endpoints = app::BuildEndpointTable(context.deployment);
        // A fatal failure here returns only from this helper, so the skin calls below are skipped.
        // Because SetUp then ended with a fatal failure, gtest skips the test body.
        ASSERT_TRUE(app::SelectSkinPack(context));
        ui::SetSkinFolder(context.skin_folder);
        ui::SetResourceZip(context.skin_file, context.deployment.skin_password.reveal());
        config::CModelConfig& store = config::ModelConfig();
        store.LoadSettings(context);
        store.LoadCatalog(context);
        // The store is marked loaded, under its own lock, only after both loads, so the page's
        // natives find a filled store.
        store.Locked([](config::ModelStore& s) { s.loaded = true; });
    }

    // Looked up by window class on each call, so it turns null once the main window is gone;
    // TearDown polls for that.
    ui::Window* Frame() { return ui::WindowFromHandle(ui::FindWindow(kMainWindowClass)); }

    // Runs a script body in the page view and waits up to fifteen seconds for its callback. The
    // markers "<no view>", "<error> ..." and "<no answer>" keep a missing view, a script error and
    // a timeout apart in assertion messages.
    std::string Eval(const std::string& body) {
        ui::CWkeWebkitUI* view =
            Frame() != nullptr ? Frame()->FindControlAs<ui::CWkeWebkitUI>(kPageViewName) : nullptr;
        if (view == nullptr) {
            return "<no view>";
        }
        bool done = false;
        std::string result;
        view->RunScript(body, [&](bool ok, const std::string& text) {
            done = true;
            result = ok ? text : "<error> " + text;
        });
        PumpUntil([&] { return done; }, 15000);
        return done ? result : "<no answer>";
    }

    // The condition is forced to a boolean and then to text, so each poll compares against exactly
    // "true". Every poll is a whole Eval.
    bool WaitForPage(const std::string& condition, int ms = 10000) {
        return PumpUntil([&] { return Eval("return String(!!(" + condition + "))") == "true"; },
                         ms);
    }

    // The selector goes inside a double-quoted script string, so selectors may use single quotes,
    // as value='7' does, but not double quotes.
    void Click(const std::string& selector) {
        ASSERT_EQ(Eval("const e = document.querySelector(\"" + selector +
                       "\"); if (!e) return 'missing'; e.click(); return 'ok'"),
                  "ok")
            << selector;
    }

    // The value goes inside single quotes. The bubbling input event is needed because setting
    // value from script fires no event for the page's listeners.
    void Fill(const std::string& selector, const std::string& value) {
        ASSERT_EQ(Eval("const e = document.querySelector(\"" + selector +
                       "\"); if (!e) return 'missing'; e.value = '" + value +
                       "'; e.dispatchEvent(new Event('input', {bubbles: true})); return 'ok'"),
                  "ok")
            << selector;
    }

    // Does nothing unless LUMBRA_PAGE_SHOTS is set. Otherwise it pumps half a second so the page
    // can paint, then saves the window as <name>.png.
    void Shot(const std::string& name) {
        const char* folder = std::getenv("LUMBRA_PAGE_SHOTS");
        if (folder == nullptr) {
            return;
        }
        Pump(500);
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(Frame()->gtk_window()));
        GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                        gdk_window_get_height(window));
        // A failed capture saves nothing and is not reported.
        if (picture != nullptr) {
            gdk_pixbuf_save(picture, (std::string(folder) + "/" + name + ".png").c_str(), "png",
                            nullptr, nullptr);
            g_object_unref(picture);
        }
    }

    test::TempDir root;
};

// The body runs on the worker's side, so the request it records is kept under a mutex and the
// value it returns is atomic. An outcome of 1 leads the page to success, and -1, set below, leads
// it to failure.
TEST_F(ProductPageWindowTest, APageSelectionReachesTheWorkerAndItsOutcomeComesBack) {
    std::mutex lock;
    std::optional<config::SelectModelRequest> seen;
    std::atomic<int> outcome{1};
    config::SelectModelWorker().SetBody(
        [&](const config::SelectModelRequest& request, const std::atomic<bool>&) {
            std::lock_guard guard(lock);
            seen = request;
            return outcome.load();
        });
    ASSERT_TRUE(CreateMainFrame(false));
    // The first load of the page gets up to twenty seconds to reach its steps phase.
    ASSERT_TRUE(WaitForPage("document.documentElement.dataset.phase === 'steps'", 20000));

    // The page asked for its size; at 96 DPI that is the window's size.
    int width = 0;
    int height = 0;
    // Polled, because the resize the page asks for arrives through the message loop.
    EXPECT_TRUE(PumpUntil([&] {
        gtk_window_get_size(Frame()->gtk_window(), &width, &height);
        return width == 960 && height == 660;
    })) << width
        << "x" << height;

    // The program's own lists, in the program's language.
    EXPECT_EQ(Eval("return Array.from(document.querySelectorAll('.providers .choice-name'), "
                   "(e) => e.textContent).slice(0, 3).join('|')"),
              "OpenAI|Anthropic|Google Gemini");
    Shot("window-en-1-provider");

    // The steps are provider 7, then a custom model (-1) with its own id and endpoint, then an API
    // key, then agent 0:1. Each step is confirmed with submit, ending on the review step.
    Click("input[name=provider][value='7']");
    Click("button[type=submit]");
    Click("input[name=model][value='-1']");
    Fill("input[name=custom-model]", "seed-pro");
    Fill("input[name=endpoint]", "ep-77");
    Click("button[type=submit]");
    Fill("input[name=api-key]", "ark-xyz");
    Click("button[type=submit]");
    Click("input[name=agent][value='0:1']");
    Click("button[type=submit]");
    ASSERT_EQ(Eval("return document.documentElement.dataset.step"), "review");
    Shot("window-en-5-review");
    // Confirming the review sends the selection to the worker.
    Click("button[type=submit]");

    ASSERT_TRUE(WaitForPage("document.documentElement.dataset.phase === 'success'"));
    {
        std::lock_guard guard(lock);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->provider_index, "7");
        EXPECT_EQ(seen->model_index, "-1");
        EXPECT_EQ(seen->custom_model_id, "seed-pro");
        EXPECT_EQ(seen->endpoint_id, "ep-77");
        EXPECT_EQ(seen->api_key, "ark-xyz");
    }
    // The chosen agent is not part of the request. It is checked in the shared select state, where
    // the page's 0:1 became writer.7z.
    EXPECT_EQ(config::SelectState().requested_agent(), "writer.7z");
    Shot("window-en-7-success");

    // A failing deployment: the failure view, and its retry asks again.
    outcome = -1;
    Click(".status-actions .btn-secondary");  // Change settings
    ASSERT_TRUE(WaitForPage("document.documentElement.dataset.step === 'provider'"));
    // Provider 1 keeps its preselected model and agent, so those steps are only confirmed.
    Click("input[name=provider][value='1']");
    Click("button[type=submit]");
    Click("button[type=submit]");
    Fill("input[name=api-key]", "sk-wrong");
    Click("button[type=submit]");
    Click("button[type=submit]");
    // A gateway configuration may exist now: the program asks first.
    int questions = 0;
    // Installed before the submit that raises the question. The hook answers every modal dialog
    // with its Yes button and counts them.
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        ++questions;
        dialog.FindControlAs<ui::Button>("btnYes")->Click();
    });
    Click("button[type=submit]");
    ASSERT_TRUE(WaitForPage("document.documentElement.dataset.phase === 'failure'"));
    // Removed once the failure shows, so no later dialog is answered.
    ui::Window::SetModalHook(nullptr);
    EXPECT_EQ(questions, 1);
    Shot("window-en-8-failure");
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(seen->provider_index, "1");
        EXPECT_EQ(seen->api_key, "sk-wrong");
        // Cleared so the retry's check proves that a new request reached the worker.
        seen.reset();
    }
    outcome = 1;
    // The retry sends the last settings again, so the key is still sk-wrong.
    Click(".status-actions .btn-primary");  // Try again
    ASSERT_TRUE(WaitForPage("document.documentElement.dataset.phase === 'success'"));
    std::lock_guard guard(lock);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->api_key, "sk-wrong");
}

}  // namespace
}  // namespace lumbra::deployer
