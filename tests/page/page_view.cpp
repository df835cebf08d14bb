/*
 * Drives a WebKitGTK view in a GTK window step by step. Each asynchronous engine call (page load,
 * script evaluation, snapshot) is started, and then PumpUntil iterates the default main context
 * until a callback sets a flag or a deadline passes. Open first injects a script built from a
 * PageScenario that replaces the program's natives and records calls, errors and key releases in
 * window globals, then loads the built page from DIST_DIR. Eval sends each expression through
 * JSON.stringify and parses the text back, and WaitFor, Click, Fill, Focused, CallsOf and Press
 * are all built on it.
 */
#include "page_view.h"

#include <gtk/gtk.h>
#include <json/reader.h>
#include <json/writer.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace lumbra::test {
namespace {

// Empty indentation gives one-line JSON. Click, Fill and CallsOf use it to turn C++ strings into
// JavaScript string literals, so a selector that holds quotes arrives as a single literal.
std::string ToJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// On a parse failure the raw text comes back inside a marker string instead of an error, so a
// failing assertion shows what the page returned.
Json::Value FromJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return Json::Value("<unparsable: " + text + ">");
    }
    return value;
}

// Stands in for the program: the natives answer from the scenario and every
// call lands in window.__calls.
std::string NativesScript(const PageScenario& scenario) {
    Json::Value s(Json::objectValue);
    Json::Value init(Json::arrayValue);
    for (int v : scenario.init) {
        init.append(v);
    }
    s["init"] = init;
    s["modelList"] = scenario.model_list;
    s["agentList"] = scenario.agent_list;
    s["selectModel"] = scenario.select_model_result;
    s["selectAgent"] = scenario.select_agent_result;
    s["alert"] = scenario.alert_answer;
    s["localServers"] = scenario.local_servers;
    s["policy"] = scenario.policy;
    // Fun_Init answers s.init[min(inits++, length - 1)], so with init {0, 0, 1} its calls return
    // 0, 0, 1, 1, and so on. Fun_LocalServer falls back to a "nothing listens" object.
    // Fun_GetPolicy is defined only when policy is not JSON null, which is the default
    // Json::Value. The keyup listener runs in the capture phase, so Press can count keys that the
    // page stops.
    return "(function () {\n"
           "  const s = " +
           ToJson(s) +
           ";\n"
           "  window.__scenario = s;\n"
           "  window.pageTuning = " +
           ToJson(scenario.tuning) +
           ";\n"
           "  const calls = window.__calls = [];\n"
           "  let inits = 0;\n"
           "  const record = (name, args) => calls.push([name, ...Array.from(args)]);\n"
           "  window.Fun_Init = function () { record('Fun_Init', arguments);\n"
           "    return s.init[Math.min(inits++, s.init.length - 1)]; };\n"
           "  window.Fun_GetModelConfig = function () { record('Fun_GetModelConfig', arguments); "
           "return s.modelList; };\n"
           "  window.Fun_GetAgentConfig = function () { record('Fun_GetAgentConfig', arguments); "
           "return s.agentList; };\n"
           "  window.Fun_SelectModel = function () { record('Fun_SelectModel', arguments); return "
           "s.selectModel; };\n"
           "  window.Fun_SelectAgent = function () { record('Fun_SelectAgent', arguments); return "
           "s.selectAgent; };\n"
           "  window.Fun_Alert = function () { record('Fun_Alert', arguments); return s.alert; };\n"
           "  window.Fun_LocalServer = function (address) { record('Fun_LocalServer', arguments);\n"
           "    return JSON.stringify(s.localServers[address] || { address, answers: false, "
           "needsKey: false, models: [], reason: \"Couldn't connect to server\" }); };\n"
           "  window.Fun_SetLocalServer = function () { record('Fun_SetLocalServer', arguments); "
           "return 1; };\n"
           "  if (s.policy !== null) window.Fun_GetPolicy = function () { "
           "record('Fun_GetPolicy', arguments); return JSON.stringify(s.policy); };\n"
           "  window.wkeSendToNative = function () { record('send', arguments); };\n"
           "  window.__errors = [];\n"
           "  window.addEventListener('error', (e) => window.__errors.push(String(e.message)));\n"
           "  window.addEventListener('unhandledrejection', (e) => "
           "window.__errors.push(String(e.reason)));\n"
           "  window.__keyups = 0;\n"
           "  window.addEventListener('keyup', () => { window.__keyups += 1; }, true);\n"
           "})();\n";
}

// Lives on Eval's stack while OnEvaluated writes into it through the user-data pointer, so Eval
// must not return before done is set.
struct EvalState {
    bool done = false;
    std::string json;
};

void OnEvaluated(GObject* object, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<EvalState*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    // A failed evaluation becomes an object {"scriptError": message} rather than a null. Callers
    // that test isBool or isString then see a non-matching value.
    if (error != nullptr) {
        Json::Value failure(Json::objectValue);
        failure["scriptError"] = error->message;
        state->json = ToJson(failure);
        g_error_free(error);
    } else {
        // The script's value is already the JSON text made by JSON.stringify, so converting it to
        // a string yields that text. A null conversion is stored as "null".
        char* text = jsc_value_to_string(value);
        state->json = text != nullptr ? text : "null";
        g_free(text);
        g_object_unref(value);
    }
    state->done = true;
}

void OnSnapshot(GObject* object, GAsyncResult* result, gpointer data) {
    // data is the caller's surface pointer. On error the finish call returns no surface, so it
    // stays null and Snapshot reports failure.
    auto* surface = static_cast<cairo_surface_t**>(data);
    GError* error = nullptr;
    *surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
}

// Runs the main context until done() or the time is up.
template <typename Done>
bool PumpUntil(Done done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // done() is checked before the clock, so a condition that is already true returns true at
    // once, even with a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        // A non-blocking iteration followed by a 1 ms sleep keeps polling without holding the CPU
        // busy.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

}  // namespace

std::string ReadFixture(const std::string& name) {
    // SOURCE_ROOT comes from the build. A missing file reads as nothing, so the result is an empty
    // string and no error is raised.
    std::ifstream in(std::string(SOURCE_ROOT) + "/tests/fixtures/page/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string out = text.str();
    // Trailing line ends are stripped, so a fixture ending "abc\r\n" becomes "abc" before it is
    // embedded in the natives script.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

PageView::PageView(int width, int height) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The size is the window's default size, which here is the size the view receives.
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    // The window acts as the active window of the desktop, whatever other
    // test processes on the same virtual display do: it takes the focus once
    // and ignores losing it. Without that the engine treats the page as in
    // the background, where no focus ring is drawn. Connected before the
    // view exists, so that it runs before the view's own handler.
    g_signal_connect(window_, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }), nullptr);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // Software rendering: the virtual display of the tests has no GPU, and
    // the GL path only adds noise there.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The view becomes the window's only child, so the window's size is the page's viewport.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(&PageView::OnResourceLoad), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&PageView::OnLoadChanged), this);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    // The focus event holds its own reference to the GdkWindow, because gdk_event_free releases
    // the reference it holds.
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    focus->focus_change.in = TRUE;
    gtk_widget_send_focus_change(window_, focus);
    gdk_event_free(focus);
}

PageView::~PageView() {
    // The handlers hold this as user data, so they are disconnected before the window is
    // destroyed. Pump(20) then lets the destruction run.
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    Pump(20);
}

// Records the address of every request the view starts, including the page itself. Open clears the
// list, so it covers only the current load.
void PageView::OnResourceLoad(WebKitWebView*, void*, void* request, void* self) {
    static_cast<PageView*>(self)->requests_.emplace_back(
        webkit_uri_request_get_uri(WEBKIT_URI_REQUEST(request)));
}

void PageView::OnLoadChanged(WebKitWebView*, int event, void* self) {
    if (event == WEBKIT_LOAD_FINISHED) {
        static_cast<PageView*>(self)->loaded_ = true;
    }
}

bool PageView::Open(const PageScenario& scenario, const std::string& page,
                    const std::string& query) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    // Removing the earlier scenario's script first means only the new natives run. The script is
    // injected at document start in the top frame, before any page script.
    webkit_user_content_manager_remove_all_scripts(content);
    WebKitUserScript* script = webkit_user_script_new(
        NativesScript(scenario).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Reset before loading, so the wait below cannot end on the previous page's finished flag.
    loaded_ = false;
    requests_.clear();
    const std::string uri = "file://" + std::string(DIST_DIR) + "/" + page + query;
    webkit_web_view_load_uri(view_, uri.c_str());
    if (!PumpUntil([&] { return loaded_; }, 15000)) {
        return false;
    }
    // Keyboard focus goes to the view, so that key events sent by Press reach the page.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return WaitFor("document.readyState === 'complete'");
}

Json::Value PageView::Eval(const std::string& expression) {
    EvalState state;
    const std::string script = "JSON.stringify((() => (" + expression + "))() ?? null)";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        &OnEvaluated, &state);
    // After 10 s the result is the string "<timeout>", which callers that test isBool treat as
    // false.
    if (!PumpUntil([&] { return state.done; }, 10000)) {
        // The callback still points at `state`; wait it out rather than
        // leave it dangling.
        PumpUntil([&] { return state.done; }, 60000);
        return Json::Value("<timeout>");
    }
    return FromJson(state.json);
}

bool PageView::WaitFor(const std::string& expression, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // !! makes the value boolean, so a timeout or a script-error object counts as not yet. The
        // deadline is checked only after each evaluation, so at least one evaluation always runs,
        // and one slow Eval can run past timeout_ms.
        const Json::Value value = Eval("!!(" + expression + ")");
        if (value.isBool() && value.asBool()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        Pump(20);
    }
}

Json::Value PageView::CallsOf(const std::string& name) {
    return Eval("window.__calls.filter((c) => c[0] === " + ToJson(Json::Value(name)) + ")");
}

bool PageView::Click(const std::string& selector) {
    // querySelector takes the first match, and the result is false when nothing matches. The 30 ms
    // pump runs in both cases, so the page can react to the click.
    const Json::Value done =
        Eval("(() => { const e = document.querySelector(" + ToJson(Json::Value(selector)) +
             "); if (!e) return false; e.click(); return true; })()");
    Pump(30);
    return done.isBool() && done.asBool();
}

bool PageView::Fill(const std::string& selector, const std::string& value) {
    // Sets the value and sends a bubbling input event so the page's listeners see it. No change
    // event is sent and no pump follows.
    const Json::Value done =
        Eval("(() => { const e = document.querySelector(" + ToJson(Json::Value(selector)) +
             "); if (!e) return false; e.value = " + ToJson(Json::Value(value)) +
             "; e.dispatchEvent(new Event('input', {bubbles: true})); return true; })()");
    return done.isBool() && done.asBool();
}

std::string PageView::Focused() {
    // Returns '' when nothing or the body has focus. A named control gives name=value, so a radio
    // named provider with value x gives "provider=x". Any other element gives its trimmed text.
    return Eval(
               "(() => { const e = document.activeElement; if (!e || e === document.body) "
               "return ''; if (e.name) return e.name + '=' + e.value; "
               "return e.textContent.trim(); })()")
        .asString();
}

void PageView::Press(unsigned keyval, unsigned modifiers) {
    // The count is read before the events are sent, so the wait below ends only once a new keyup
    // has reached the page.
    const int before = Eval("window.__keyups").asInt();
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Looks up a hardware keycode for the keyval. When none is found, count stays 0 and the event
    // keeps keycode 0 and group 0.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // Each event holds its own window reference, which gdk_event_free releases.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
        event->key.keyval = keyval;
        event->key.state = modifiers;
        event->key.time = GDK_CURRENT_TIME;
        if (count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
        }
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    // The keymap entries are freed after both events have been sent.
    g_free(keys);
    // The engine handles key events one after another and may run a script
    // in between; waiting for the key's release in the page means its whole
    // effect (including Space's click on release) has happened.
    WaitFor("window.__keyups > " + std::to_string(before), 3000);
}

void PageView::Type(const std::string& ascii) {
    for (const char c : ascii) {
        // Only 'A' to 'Z' get Shift. Every other character is sent with no modifier.
        const bool upper = c >= 'A' && c <= 'Z';
        Press(gdk_unicode_to_keyval(static_cast<guint32>(c)), upper ? GDK_SHIFT_MASK : 0);
    }
}

void PageView::Resize(int width, int height) {
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    // Waits up to 3 s for the view's allocation to match exactly, then pumps 150 ms more in any
    // case. A size that never matches is not reported.
    PumpUntil(
        [&] {
            return gtk_widget_get_allocated_width(GTK_WIDGET(view_)) == width &&
                   gtk_widget_get_allocated_height(GTK_WIDGET(view_)) == height;
        },
        3000);
    Pump(150);
}

void PageView::SetZoom(double zoom) {
    // 1.0 is 100 %, so 1.5 scales the page to 150 %.
    webkit_web_view_set_zoom_level(view_, zoom);
    Pump(150);
}

bool PageView::Snapshot(const std::string& png_path) {
    cairo_surface_t* surface = nullptr;
    bool finished = false;
    // A captureless lambda converts to a C callback, so both flags travel through the single
    // gpointer in this struct.
    struct Result {
        cairo_surface_t** surface;
        bool* finished;
    } result{&surface, &finished};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<Result*>(data);
            OnSnapshot(object, async, r->surface);
            *r->finished = true;
        },
        &result);
    // If the snapshot has not finished in 10 s, or finished without a surface, the method waits up
    // to 60 s more before returning. The callback writes into this stack frame, so it must run
    // first.
    if (!PumpUntil([&] { return finished; }, 10000) || surface == nullptr) {
        PumpUntil([&] { return finished; }, 60000);
        return false;
    }
    const bool ok = cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

void PageView::Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The inner timeout is ms + 1000, so the clock condition always ends the loop first and Pump
    // runs for about ms.
    PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

}  // namespace lumbra::test
