#pragma once
// What a window needs of a web view, whichever engine draws it: both
// controls (the page engine's "WkeWebkit2" and the browser runtime's
// "WebView2") implement this, so the code above them can load pages, run
// script and exchange messages without knowing the engine.
//
// Messages are JSON texts in both directions. A page sends one with
// `chrome.webview.postMessage(value)` in the browser runtime, or with
// `wkeSendToNative("postMessage", JSON.stringify(value))` in the page engine;
// a message the host posts arrives as a "message" event with the parsed
// value as `data`, on `chrome.webview` or on `window` respectively.

#include <string>

namespace lumbra::web {

enum class LoadResult { Succeeded, Failed, Cancelled };

// What the view reports. Every slot has a default, so a listener names only
// what it needs. Called on the UI thread.
class WebViewListener {
  public:
    virtual ~WebViewListener() = default;
    // A top-level navigation is about to start; false refuses it.
    virtual bool OnNavigationStarting(const std::string& /*url*/) { return true; }
    // A top-level load ended.
    virtual void OnLoadFinished(const std::string& /*url*/, LoadResult /*result*/) {}
    // The page sent a message (its JSON text).
    virtual void OnPageMessage(const std::string& /*json*/) {}
};

class WebViewHost {
  public:
    virtual ~WebViewHost() = default;
    // Starts the engine's view now rather than on first use. False when the
    // engine is not available. The browser runtime makes its view
    // asynchronously: ViewReady() says when it can load.
    virtual bool CreateView() = 0;
    virtual bool ViewReady() const = 0;
    // False when there is no view to load in.
    virtual bool Load(const std::string& url) = 0;
    // Runs the script in the top document without waiting for it.
    virtual void Run(const std::string& script) = 0;
    // Delivers a JSON text to the page as a message; texts that are no JSON
    // are not delivered.
    virtual void Post(const std::string& json) = 0;
    // The one listener of the view, or none (null). It must outlive the
    // view or be taken back first.
    virtual void Listen(WebViewListener* listener) = 0;
};

}  // namespace lumbra::web
