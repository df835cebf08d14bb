// Host objects: page script's requests, as JSON, turned into calls of the
// objects' dispatch interfaces, and the answers turned back into JSON.
//
// A request: {"key": "<the document's bridge key>",
//             "object": {"name": "NativeObj"} or {"id": 3},
//             "kind": "call" | "get" | "set", "member": "name" or null,
//             "args": [...]}
// An answer: {"value": ...} (no member for undefined), {"error": "..."}, or
// {"method": true} when a member cannot be read but may be called.
//
// Calls run on the UI thread inside WebKit's signal, while the page waits
// (synchronous form) or its promise stays open; a method may show a modal
// dialog meanwhile.

#include <jsc/jsc.h>
#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "web/webview2/engine/engine.h"

namespace lumbra::webview2::engine {
namespace {

// The dispatch id a property put passes its new value under, as its one named argument.
constexpr DISPID kDispidPropertyPut = -3;

// Writes compact JSON on one line, with UTF-8 text emitted as it is rather than escaped.
std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

// The page script's answer handler throws an Error with this message.
std::string Error(const std::string& message) {
    Json::Value answer(Json::objectValue);
    answer["error"] = message;
    return Write(answer);
}

// Writes the result as eight upper-case, zero-padded hex digits. For example, 0x80070005 prints as
// "0x80070005".
std::string HexCode(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

// The arguments of one call, cleared once.
class Arguments {
  public:
    // Every VARIANT starts empty, so the destructor can clear all of them, including the ones
    // never filled when an error return ends the loop early.
    explicit Arguments(std::size_t count) : values_(count) {
        for (VARIANT& value : values_) {
            VariantInit(&value);
        }
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments() {
        for (VARIANT& value : values_) {
            VariantClear(&value);
        }
    }
    VARIANT& at(std::size_t index) { return values_[index]; }
    // Zero arguments give a null array rather than a pointer into an empty vector.
    VARIANT* data() { return values_.empty() ? nullptr : values_.data(); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }

  private:
    std::vector<VARIANT> values_;
};

}  // namespace

// A nonzero id looks among the objects handed out to the page; otherwise the lookup is by name
// among the registered host objects. The pointer is borrowed from the table, and null when nothing
// matches.
IDispatch* WebView::FindHostObject(const HostObjectRef& ref) const {
    if (ref.id != 0) {
        const auto found = remote_objects_.find(ref.id);
        return found != remote_objects_.end() ? found->second.get() : nullptr;
    }
    const auto found = host_objects_.find(ref.name);
    return found != host_objects_.end() ? found->second.get() : nullptr;
}

// The same object handed out again keeps its id, so a page that reads the
// same member many times does not fill the table.
std::int64_t WebView::KeepRemoteObject(IDispatch* object) {
    // Identity is compared through IUnknown, since one object may answer with different IDispatch
    // pointers. The search walks every kept object, one by one.
    ComPtr<IUnknown> identity;
    object->QueryInterface(InterfaceIdOf<IUnknown>::value,
                           reinterpret_cast<void**>(identity.Put()));
    for (const auto& [id, kept] : remote_objects_) {
        ComPtr<IUnknown> other;
        kept->QueryInterface(InterfaceIdOf<IUnknown>::value, reinterpret_cast<void**>(other.Put()));
        if (other.get() == identity.get()) {
            return id;
        }
    }
    // Ids only grow, so an id is never given to a second object while next_remote_ keeps counting.
    const std::int64_t id = next_remote_++;
    remote_objects_.emplace(id, ComPtr<IDispatch>(object));
    return id;
}

// Each failure becomes an {"error"} answer. The steps run in this order: host objects enabled,
// well-formed JSON, the document's key, the target object, the member's dispatch id, the kind, the
// arguments, then the call and its result.
std::string WebView::ServeHostObjectRequest(const std::string& text) {
    if (!settings_->host_objects) {
        return Error("host objects are not allowed");
    }
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value request;
    if (!ParseJson(*reader, text, request) || !request.isObject() ||
        !request["object"].isObject() || !request["kind"].isString()) {
        return Error("malformed host object request");
    }
    // Only the document the bridge is for knows its key (page_bridge.cpp).
    if (!request["key"].isString() || !BridgeOpenFor(request["key"].asString())) {
        return Error("no host objects for this document");
    }
    HostObjectRef ref;
    const Json::Value& object = request["object"];
    // isInt64, not isIntegral: an integral number beyond the 64-bit range
    // (1e19) makes asInt64 throw, and such a number names no object anyway.
    if (object["id"].isInt64()) {
        ref.id = object["id"].asInt64();
    } else if (object["name"].isString()) {
        ref.name = ToUtf16(object["name"].asString());
    }
    // The target is held in its own ComPtr, so the call below does not depend on its table entry
    // staying where it is.
    const ComPtr<IDispatch> target(FindHostObject(ref));
    if (!target) {
        return Error("no such host object");
    }

    // With no member name, the call goes to the default member; this is how calling an object
    // handed out to the page reaches it.
    DISPID member = DISPID_VALUE;
    if (request["member"].isString()) {
        std::u16string name = ToUtf16(request["member"].asString());
        LPWSTR names[] = {name.data()};
        if (Failed(target->GetIDsOfNames(IID_NULL, names, 1, 0, &member))) {
            return Error("the host object has no member " + request["member"].asString());
        }
    }

    const std::string kind = request["kind"].asString();
    std::uint16_t flags = DISPATCH_METHOD;
    if (kind == "get") {
        flags = DISPATCH_PROPERTYGET;
    } else if (kind == "set") {
        flags = DISPATCH_PROPERTYPUT;
    } else if (kind != "call") {
        return Error("malformed host object request");
    }

    // Arguments go in reverse order: the last one first.
    const Json::Value& list = request["args"].isArray() ? request["args"] : Json::Value();
    Arguments arguments(list.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& value = list[i];
        // Arguments are stored last first. For args [a, b, c], a goes to slot 2 and c to slot 0.
        VARIANT& out = arguments.at(list.size() - 1 - i);
        if (value.isString()) {
            out.vt = VT_BSTR;
            out.bstrVal = AllocBstr(value.asString());
        } else if (value.isBool()) {
            out.vt = VT_BOOL;
            out.boolVal = value.asBool() ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (value.isInt()) {
            out.vt = VT_I4;
            out.lVal = value.asInt();
        } else if (value.isNumeric()) {
            out.vt = VT_R8;
            out.dblVal = value.asDouble();
        } else if (value.isNull()) {
            out.vt = VT_NULL;
        } else if (value.isObject() && value.isMember("$hostObject")) {
            HostObjectRef inner;
            const Json::Value& id = value["$hostObject"];
            if (id.isObject() && id["id"].isInt64()) {
                inner.id = id["id"].asInt64();
            } else if (id.isObject() && id["name"].isString()) {
                inner.name = ToUtf16(id["name"].asString());
            }
            IDispatch* passed = FindHostObject(inner);
            if (passed == nullptr) {
                return Error("a host object argument is gone");
            }
            // The VARIANT gets a reference of its own, which the Arguments destructor releases
            // when it clears the argument.
            passed->AddRef();
            out.vt = VT_DISPATCH;
            out.pdispVal = passed;
        } else {
            return Error("arguments of this type cannot be passed to a host object");
        }
    }
    // A property put passes its value as the one named argument, under the property-put dispatch
    // id.
    DISPID put_name = kDispidPropertyPut;
    DISPPARAMS params{arguments.data(), flags == DISPATCH_PROPERTYPUT ? &put_name : nullptr,
                      arguments.size(), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};

    Variant result;
    std::uint32_t argument_error = 0;
    HRESULT outcome = E_FAIL;
    try {
        outcome = target->Invoke(member, IID_NULL, 0, flags, &params, result.get(), nullptr,
                                 &argument_error);
    } catch (...) {
        return Error("the host object failed");
    }
    // The call may have closed the browser, for example while it showed a modal dialog, so no
    // answer is built for a browser that is gone.
    if (closed()) {
        return Error("the browser is gone");
    }
    if (Failed(outcome)) {
        // A get that the member refuses, with member not found or not implemented, tells the page
        // the member is a method. The page script then hands back a function that calls it.
        if (flags == DISPATCH_PROPERTYGET &&
            (outcome == DISP_E_MEMBERNOTFOUND || outcome == E_NOTIMPL)) {
            Json::Value answer(Json::objectValue);
            answer["method"] = true;
            return Write(answer);
        }
        return Error("the host object's call failed with " + HexCode(outcome));
    }

    Json::Value answer(Json::objectValue);
    const VARIANT& value = *result;
    // Results map to JSON as follows. A non-finite double leaves "value" out, and the page reads
    // that as undefined. Any type not listed here also becomes undefined.
    switch (value.vt) {
        case VT_NULL:
            answer["value"] = Json::Value();
            break;
        case VT_BSTR:
            answer["value"] = platform::Utf16ToUtf8(BstrView(value.bstrVal));
            break;
        case VT_I4:
            answer["value"] = value.lVal;
            break;
        case VT_R8:
            if (std::isfinite(value.dblVal)) {
                answer["value"] = value.dblVal;
            }
            break;
        case VT_BOOL:
            answer["value"] = value.boolVal != VARIANT_FALSE;
            break;
        case VT_DISPATCH:
            if (value.pdispVal != nullptr) {
                Json::Value handed(Json::objectValue);
                // An object handed back is kept in the remote table, and only its id crosses to
                // the page.
                handed["$hostObject"] = Json::Int64(KeepRemoteObject(value.pdispVal));
                answer["value"] = handed;
            } else {
                answer["value"] = Json::Value();
            }
            break;
        default:
            break;  // undefined
    }
    return Write(answer);
}

// The synchronous form arrives as a prompt whose message is the marker and whose default text is
// the request. The answer becomes the prompt's text, and returning TRUE means no dialog is shown.
gboolean WebView::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, WebView* self) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT) {
        return FALSE;
    }
    const char* message = webkit_script_dialog_get_message(dialog);
    if (message == nullptr || std::string(message) != kSyncCallMarker) {
        return FALSE;  // the page's own prompt
    }
    // Serving the request may run host code that drops the last outside reference to this view;
    // `keep` holds it until the answer is set.
    const ComPtr<WebView> keep(self);
    const char* request = webkit_script_dialog_prompt_get_default_text(dialog);
    const std::string answer = self->ServeHostObjectRequest(request != nullptr ? request : "");
    webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
    return TRUE;
}

// The asynchronous form arrives as a script message. A message that is not a string becomes an
// empty request, which is answered as malformed. The reply is referenced while the request is
// served and released once it has been answered.
gboolean WebView::OnHostObjectCall(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, WebView* self) {
    const ComPtr<WebView> keep(self);
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    const std::string request = text != nullptr ? text : "";
    g_free(text);
    webkit_script_message_reply_ref(reply);
    const std::string answer = self->ServeHostObjectRequest(request);
    JSCValue* out = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, out);
    g_object_unref(out);
    webkit_script_message_reply_unref(reply);
    return TRUE;
}

}  // namespace lumbra::webview2::engine
