// Native functions for page script. A bound function is a global function of
// the view's own page; calling it sends its arguments as JSON in a
// synchronous request to the engine's own scheme, which runs the native
// function on the UI thread and answers with its result. The page waits
// meanwhile, so the call is synchronous for script, also when the native
// function opens a dialog.
//
// The scheme is open to every frame and page of the engine, so a request is
// served only when it carries the key of the document that has the natives
// (a secret of the script that document got at its start, which no subframe
// and no other page has) and the view still shows that document, its own
// page, a local file. Nothing answers with a header that would let another
// origin read an answer.

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/random_text.h"
#include "web/wke/engine_state.h"

namespace lumbra::wke {
namespace {

// Bodies larger than this are refused rather than read.
constexpr gsize kMaxRequestBytes = 64 * 1024 * 1024;

// How a jsValue is laid out: a kind in the top byte, a payload below.
enum class Kind : std::uint8_t { Undefined = 0, Int = 1, Text = 2, Argument = 3 };

constexpr jsValue Make(Kind kind, std::uint32_t payload) {
    return static_cast<jsValue>((static_cast<std::uint64_t>(kind) << 56) | payload);
}
Kind KindOf(jsValue value) {
    return static_cast<Kind>(static_cast<std::uint64_t>(value) >> 56);
}
std::uint32_t PayloadOf(jsValue value) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
}

// The dispatcher behind every bound function. It lives in a property page
// script cannot overwrite, and keeps its own reference to the request class.
std::string DispatcherScript(const std::string& key) {
    return std::string(R"JS((() => {
  if (window !== window.top || window.__wkeCall) return;
  const Request = XMLHttpRequest;
  const escape = encodeURIComponent;
  const call = (name, args) => {
    const request = new Request();
    request.open("POST", ")JS") +
           kNativeScheme + "://call/" + key + R"JS(/" + escape(name), false);
    request.send(JSON.stringify(Array.prototype.slice.call(args)));
    if (request.status !== 200) throw new Error("native function " + name + " failed");
    return JSON.parse(request.responseText).v;
  };
  Object.defineProperty(window, "__wkeCall", {value: call});
})();)JS";
}

std::string DocumentReadyScript() {
    return std::string(R"JS(document.addEventListener("DOMContentLoaded", () => {
  window.webkit.messageHandlers.)JS") +
           kDocumentReadyMessage + R"JS(.postMessage("");
});)JS";
}

std::string DefinitionScript(const std::string& name, unsigned arg_count) {
    std::string parameters;
    for (unsigned i = 0; i < arg_count && i < 32; ++i) {
        parameters += (i == 0 ? "a" : ",a") + std::to_string(i);
    }
    const std::string quoted = JsonQuote(name);
    return "window[" + quoted + "] = function(" + parameters + ") { return window.__wkeCall(" +
           quoted + ", arguments); };";
}

std::string AllDefinitions() {
    std::string script;
    for (const auto& [name, bound] : TheEngine().functions) {
        script += DefinitionScript(name, bound.arg_count) + "\n";
    }
    return script;
}

void AddScript(WebKitUserContentManager* manager, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Script's Number() of a text: surrounding blanks ignored, empty is 0,
// hexadecimal with 0x, anything else that is not a whole number is NaN.
double TextToNumber(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) {
        return 0;
    }
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    const std::string trimmed = text.substr(first, last - first + 1);
    if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(trimmed.data() + 2, trimmed.data() + trimmed.size(), value, 16);
        return error == std::errc() && end == trimmed.data() + trimmed.size()
                   ? static_cast<double>(value)
                   : std::nan("");
    }
    if (trimmed == "Infinity" || trimmed == "+Infinity") {
        return INFINITY;
    }
    if (trimmed == "-Infinity") {
        return -INFINITY;
    }
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || std::isinf(value) || std::isnan(value)) {
        return std::nan("");
    }
    return value;
}

// Script's ToInt32: truncated, wrapped modulo 2^32; NaN and infinities are 0.
int ToInt32(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double truncated = std::trunc(value);
    const double wrapped = std::fmod(truncated, 4294967296.0);
    const auto bits = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
    return static_cast<int>(bits);
}

std::string NumberText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

const Json::Value* Argument(jsExecState es, jsValue value) {
    if (es == nullptr || KindOf(value) != Kind::Argument) {
        return nullptr;
    }
    const auto index = PayloadOf(value);
    return index < es->arguments.size() ? &es->arguments[index] : nullptr;
}

// The JSON the page's dispatcher reads: {"v": value}, or {} for undefined.
std::string Answer(jsExecState es, jsValue value) {
    Json::Value answer(Json::objectValue);
    switch (KindOf(value)) {
        case Kind::Int:
            answer["v"] = static_cast<int>(PayloadOf(value));
            break;
        case Kind::Text:
            if (PayloadOf(value) < es->texts.size()) {
                answer["v"] = es->texts[PayloadOf(value)];
            }
            break;
        case Kind::Argument:
            if (const Json::Value* argument = Argument(es, value)) {
                answer["v"] = *argument;
            }
            break;
        case Kind::Undefined:
            break;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, answer);
}

void Finish(WebKitURISchemeRequest* request, const std::string& body) {
    auto* copy = static_cast<gchar*>(g_memdup2(body.data(), body.size()));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(copy, static_cast<gssize>(body.size()), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void Fail(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The page's arguments as JSON. The reader throws on text nested deeper than
// its limit instead of failing; for a call that is just unreadable input.
bool ParseArguments(Json::CharReader& reader, const std::string& body, Json::Value& arguments) {
    try {
        return reader.parse(body.data(), body.data() + body.size(), &arguments, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadBody(WebKitURISchemeRequest* request, std::string& body) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) {
        return true;  // no arguments
    }
    char buffer[16384];
    bool ok = true;
    while (true) {
        const gssize read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (read < 0 || body.size() + static_cast<gsize>(read) > kMaxRequestBytes) {
            ok = false;
            break;
        }
        if (read == 0) {
            break;
        }
        body.append(buffer, static_cast<std::size_t>(read));
    }
    g_object_unref(stream);
    return ok;
}

}  // namespace

void InstallPageScripts(wkeWebViewData& view, bool natives) {
    webkit_user_content_manager_remove_all_scripts(view.scripts);
    view.natives_scripted = natives && !view.bridge_key.empty();
    if (view.natives_scripted) {
        AddScript(view.scripts, DispatcherScript(view.bridge_key));
    }
    AddScript(view.scripts, DocumentReadyScript());
    const std::string definitions = AllDefinitions();
    if (view.natives_scripted && !definitions.empty()) {
        AddScript(view.scripts, definitions);
    }
}

std::string DocumentAddress(const char* uri) {
    const std::string text = uri != nullptr ? uri : "";
    return text.substr(0, text.find_first_of("?#"));
}

bool IsOwnPage(const wkeWebViewData& view, const char* uri) {
    const std::string address = DocumentAddress(uri);
    return !view.own_page.empty() && address == view.own_page &&
           address.compare(0, 7, "file://") == 0;
}

void ArmNativesFor(wkeWebViewData& view, const char* uri) {
    view.bridge_key = IsOwnPage(view, uri) ? platform::RandomHex(16) : std::string();
    InstallPageScripts(view, true);
}

void DefineFunctionsNow(wkeWebViewData& view) {
    if (view.bridge_key.empty() || !IsOwnPage(view, webkit_web_view_get_uri(view.view))) {
        return;  // not its own page: the page scripts define them when it is
    }
    // The view's address may already be that of a load still on its way
    // while another document is shown: the script checks the document it
    // runs in, through properties no page can redefine.
    const std::string path = view.own_page.substr(std::string_view("file://").size());
    const std::string script =
        "if (location.protocol === \"file:\" && location.host === \"\" && "
        "location.pathname === " +
        JsonQuote(path) + ") {\n" + DispatcherScript(view.bridge_key) + "\n" + AllDefinitions() +
        "}";
    webkit_web_view_evaluate_javascript(view.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void ServeNativeCall(WebKitURISchemeRequest* request) {
    // The path is "/<key>/<name>".
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string raw = path != nullptr ? path : "";
    const std::size_t slash = raw.find('/', 1);
    const std::string key = slash != std::string::npos ? raw.substr(1, slash - 1) : std::string();
    gchar* decoded = slash != std::string::npos
                         ? g_uri_unescape_string(raw.c_str() + slash + 1, nullptr)
                         : nullptr;
    const std::string name = decoded != nullptr ? decoded : "";
    g_free(decoded);
    // Who asks is what WebKit says about the request, not what the page
    // sends: the view the request came from, and the page that view shows.
    wkeWebViewData* view = FindView(webkit_uri_scheme_request_get_web_view(request));
    if (view == nullptr || view->bridge_key.empty() || key != view->bridge_key ||
        !IsOwnPage(*view, webkit_web_view_get_uri(view->view))) {
        Fail(request, "native functions are not for this page");
        return;
    }
    Engine& engine = TheEngine();
    const auto bound = engine.functions.find(name);
    if (bound == engine.functions.end()) {
        Fail(request, "no such native function");
        return;
    }
    std::string body;
    if (!ReadBody(request, body)) {
        Fail(request, "arguments could not be read");
        return;
    }
    auto es = std::make_unique<jsExecStateData>();
    es->view = view;
    if (!body.empty()) {
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value arguments;
        if (!ParseArguments(*reader, body, arguments) || !arguments.isArray()) {
            Fail(request, "arguments are not a JSON array");
            return;
        }
        es->arguments = std::move(arguments);
    }
    // The request object stays valid while the function runs, even if the
    // function's dialog outlives the view that asked.
    g_object_ref(request);
    std::string answer;
    try {
        const jsValue result = bound->second.function(es.get());
        answer = Answer(es.get(), result);
    } catch (...) {
        answer = "{}";  // an exception never crosses into the page
    }
    Finish(request, answer);
    g_object_unref(request);
}

}  // namespace lumbra::wke

using namespace lumbra::wke;

WKE_EXPORT void jsBindFunction(const char* name, jsNativeFunction fn, unsigned int argCount) {
    if (name == nullptr || *name == '\0' || fn == nullptr) {
        return;
    }
    Engine& engine = TheEngine();
    engine.functions[name] = BoundFunction{fn, argCount};
    for (const auto& [id, view] : engine.views) {
        InstallPageScripts(*view, view->natives_scripted);
        DefineFunctionsNow(*view);
    }
}

WKE_EXPORT int jsArgCount(jsExecState es) {
    return es != nullptr ? static_cast<int>(es->arguments.size()) : 0;
}

WKE_EXPORT jsValue jsArg(jsExecState es, int argIdx) {
    if (es == nullptr || argIdx < 0 || static_cast<unsigned>(argIdx) >= es->arguments.size()) {
        return jsUndefined();
    }
    return Make(Kind::Argument, static_cast<std::uint32_t>(argIdx));
}

WKE_EXPORT int jsToInt(jsExecState es, jsValue v) {
    switch (KindOf(v)) {
        case Kind::Int:
            return static_cast<int>(PayloadOf(v));
        case Kind::Text:
            return es != nullptr && PayloadOf(v) < es->texts.size()
                       ? ToInt32(TextToNumber(es->texts[PayloadOf(v)]))
                       : 0;
        case Kind::Argument: {
            const Json::Value* argument = Argument(es, v);
            if (argument == nullptr) {
                return 0;
            }
            if (argument->isBool()) {
                return argument->asBool() ? 1 : 0;
            }
            if (argument->isNumeric()) {
                return ToInt32(argument->asDouble());
            }
            if (argument->isString()) {
                return ToInt32(TextToNumber(argument->asString()));
            }
            return 0;
        }
        case Kind::Undefined:
            return 0;
    }
    return 0;
}

WKE_EXPORT const utf8* jsToString(jsExecState es, jsValue v) {
    if (es == nullptr) {
        return "";
    }
    std::string text;
    switch (KindOf(v)) {
        case Kind::Int:
            text = std::to_string(static_cast<int>(PayloadOf(v)));
            break;
        case Kind::Text:
            return PayloadOf(v) < es->texts.size() ? es->texts[PayloadOf(v)].c_str() : "";
        case Kind::Argument: {
            const Json::Value* argument = Argument(es, v);
            if (argument == nullptr || argument->isNull()) {
                return "";
            }
            if (argument->isString()) {
                return argument->asCString();
            }
            if (argument->isBool()) {
                text = argument->asBool() ? "true" : "false";
            } else if (argument->isNumeric()) {
                text = NumberText(argument->asDouble());
            } else {
                Json::StreamWriterBuilder writer;
                writer["indentation"] = "";
                writer["emitUTF8"] = true;
                text = Json::writeString(writer, *argument);
            }
            break;
        }
        case Kind::Undefined:
            return "";
    }
    es->texts.push_back(std::move(text));
    return es->texts.back().c_str();
}

WKE_EXPORT jsValue jsInt(int n) {
    return Make(Kind::Int, static_cast<std::uint32_t>(n));
}

WKE_EXPORT jsValue jsString(jsExecState es, const utf8* str) {
    if (es == nullptr) {
        return jsUndefined();
    }
    es->texts.emplace_back(str != nullptr ? str : "");
    return Make(Kind::Text, static_cast<std::uint32_t>(es->texts.size() - 1));
}

WKE_EXPORT jsValue jsUndefined(void) {
    return Make(Kind::Undefined, 0);
}

WKE_EXPORT wkeWebView jsGetWebView(jsExecState es) {
    return es != nullptr ? es->view : nullptr;
}
