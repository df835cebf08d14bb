#pragma once
// A real WebKitGTK view in a real GTK window, for driving the product page
// the way the program shows it. The program's native functions are stood in
// for by a script injected before the page's own scripts: it answers from a
// scenario (catalog readiness, the two lists, the answers of the natives)
// and records every call in window.__calls as [name, arg...].

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace lumbra::test {

// What the stand-in natives answer. `init` is the sequence of Fun_Init
// answers (the last one repeats).
struct PageScenario {
    std::vector<int> init = {1};
    std::string model_list;  // base64, as Fun_GetModelConfig returns it
    std::string agent_list;  // base64, as Fun_GetAgentConfig returns it
    int select_model_result = 1;
    int select_agent_result = 1;
    int alert_answer = 1;
    // Fun_LocalServer's answers by the address asked ("" for the search of
    // the saved and usual addresses); an address not named here answers
    // that nothing listens there.
    Json::Value local_servers = Json::Value(Json::objectValue);
    // What Fun_GetPolicy answers (as JSON text); null: the program has no
    // such function, as before there were organisation policies.
    Json::Value policy;
    // Extra members of window.pageTuning, set before the page starts.
    Json::Value tuning = Json::Value(Json::objectValue);
};

std::string ReadFixture(const std::string& name);  // from tests/fixtures/page/

class PageView {
  public:
    PageView(int width, int height);
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Loads the built page (relative to the program folder, with query).
    bool Open(const PageScenario& scenario, const std::string& page = "locales/index.html",
              const std::string& query = "?lc=en_GB");

    // Runs script (an expression) in the page and returns its value as JSON.
    Json::Value Eval(const std::string& expression);
    // Polls the expression until it is truthy; false after timeout_ms.
    bool WaitFor(const std::string& expression, int timeout_ms = 5000);
    // The calls the stand-in natives recorded, in order.
    Json::Value Calls() { return Eval("window.__calls"); }
    Json::Value CallsOf(const std::string& name);
    // Script errors the page raised so far (an empty array when none).
    Json::Value Errors() { return Eval("window.__errors"); }

    // Scripted actions on the page, as a mouse user would do them.
    bool Click(const std::string& selector);
    bool Fill(const std::string& selector, const std::string& value);
    // The view the page shows: data-phase ("steps", "deploying", ...) and,
    // in the steps, data-step ("provider", "model", ...).
    std::string Phase() { return Eval("document.documentElement.dataset.phase").asString(); }
    std::string Step() { return Eval("document.documentElement.dataset.step").asString(); }
    // What has the focus: "name=value" for form controls, else the text.
    std::string Focused();

    // Real key events through GTK into the engine.
    void Press(unsigned keyval, unsigned modifiers = 0);
    void Type(const std::string& ascii);

    void Resize(int width, int height);
    void SetZoom(double zoom);
    bool Snapshot(const std::string& png_path);
    void Pump(int ms);

    // Every address the page asked the engine to load.
    const std::vector<std::string>& Requests() const { return requests_; }

  private:
    static void OnResourceLoad(WebKitWebView*, void* resource, void* request, void* self);
    static void OnLoadChanged(WebKitWebView*, int event, void* self);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool loaded_ = false;
    std::vector<std::string> requests_;
};

}  // namespace lumbra::test
