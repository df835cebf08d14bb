// What page script sees of the browser: window.chrome.webview with
// postMessage, the "message" event and the host objects. The script runs at
// the start of a top document the bridge is meant for, before the page's own
// scripts, and keeps its own references to what it needs, so a page that
// replaces globals (prompt, JSON, the message handlers) cannot redirect it.
//
// The browser's channels (script messages, the prompt of synchronous calls)
// are open to every frame of the page, so what crosses them is only taken
// when it carries the document's key. The key lives in this script's closure
// and in nothing a page can read: a subframe or another document never has
// it, and the browser gives every new document a new one.
//
// Host objects are reached in two forms. chrome.webview.hostObjects.<name>
// returns promises: calling a member calls it as a method, awaiting a member
// reads it as a property. chrome.webview.hostObjects.sync.<name> blocks
// until the host has answered: reading a member reads the property (a
// method the host cannot read gives a function that calls it), and calling
// an object the host handed out calls its default member. Objects the host
// hands out come back as host objects of the same form.

#include <string>

#include "web/webview2/engine/engine.h"

namespace lumbra::webview2::engine {

std::string PageBridgeScript(const std::string& key, const std::string& locked_origin) {
    std::string script = R"JS((() => {
  if (window !== window.top) return;
  const lockedOrigin = @ORIGIN@;
  if (lockedOrigin !== "" && location.origin !== lockedOrigin) return;
  if (window.chrome && window.chrome.webview) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  const key = @KEY@;
  const messageChannel = handlers[@MESSAGE@];
  const hostChannel = handlers[@HOST@];
  const post = Object.getPrototypeOf(messageChannel).postMessage;
  const apply = Reflect.apply;
  const ask = window.prompt;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const wire = (request) => stringify({key, object: request.object, kind: request.kind,
                                       member: request.member, args: request.args});
  const events = new EventTarget();
  const proxies = new WeakMap();

  const encode = (args) => Array.prototype.map.call(args, (value) => {
    if (value !== null && (typeof value === "object" || typeof value === "function") &&
        proxies.has(value)) {
      return {$hostObject: proxies.get(value)};
    }
    return value === undefined ? null : value;
  });
  const answer = (text, request, sync) => {
    if (typeof text !== "string") throw new Error("the host object did not answer");
    const reply = parse(text);
    if (reply.error !== undefined) throw new Error(reply.error);
    if (reply.method) return member(request.object, request.member, sync, false);
    const value = reply.value;
    if (value !== null && typeof value === "object" && value.$hostObject !== undefined) {
      return object({id: value.$hostObject}, sync);
    }
    return value;
  };
  const callSync = (request) =>
    answer(apply(ask, window, [@MARKER@, wire(request)]), request, true);
  const callAsync = (request) => {
    try {
      return apply(post, hostChannel, [wire(request)]).then((text) => answer(text, request, false));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const member = (ref, name, sync, awaitable = true) => {
    const call = sync ? callSync : callAsync;
    const method = function (...args) {
      return call({object: ref, kind: "call", member: name, args: encode(args)});
    };
    if (!sync && awaitable) {
      method.then = (resolve, reject) =>
        call({object: ref, kind: "get", member: name, args: []}).then(resolve, reject);
    }
    return method;
  };
  const object = (ref, sync) => {
    const call = sync ? callSync : callAsync;
    const proxy = new Proxy(function () {}, {
      get(target, name) {
        if (typeof name !== "string" || name === "then") return undefined;
        if (name === "getHostProperty") {
          return (property) => call({object: ref, kind: "get", member: String(property), args: []});
        }
        if (name === "setHostProperty") {
          return (property, value) =>
            call({object: ref, kind: "set", member: String(property), args: encode([value])});
        }
        if (sync) return call({object: ref, kind: "get", member: name, args: []});
        return member(ref, name, false);
      },
      set(target, name, value) {
        if (typeof name !== "string") return false;
        call({object: ref, kind: "set", member: name, args: encode([value])});
        return true;
      },
      apply(target, self, args) {
        return call({object: ref, kind: "call", member: null, args: encode(args)});
      },
    });
    proxies.set(proxy, ref);
    return proxy;
  };
  const roots = (sync) => new Proxy({}, {
    get(target, name) {
      if (typeof name !== "string" || name === "then") return undefined;
      return object({name}, sync);
    },
  });
  const syncRoots = roots(true);
  const asyncRoots = new Proxy({}, {
    get(target, name) {
      if (name === "sync") return syncRoots;
      if (typeof name !== "string" || name === "then") return undefined;
      return object({name}, false);
    },
  });

  const webview = Object.freeze({
    postMessage(message) {
      const json = stringify(message === undefined ? null : message);
      apply(post, messageChannel, [[key, json === undefined ? "null" : json]]);
    },
    addEventListener(type, listener, options) {
      events.addEventListener(type, listener, options);
    },
    removeEventListener(type, listener, options) {
      events.removeEventListener(type, listener, options);
    },
    hostObjects: asyncRoots,
  });
  Object.defineProperty(window, @RECEIVE@, {
    value: (json) => {
      const data = parse(json);
      events.dispatchEvent(new MessageEvent("message", {data, origin: location.origin}));
    },
  });
  const chrome = window.chrome || {};
  Object.defineProperty(chrome, "webview", {value: webview, enumerable: true});
  if (window.chrome !== chrome) {
    Object.defineProperty(window, "chrome", {value: chrome, writable: true, configurable: true});
  }
})();)JS";
    const auto replace = [&script](const std::string& key, const std::string& value) {
        for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at)) {
            script.replace(at, key.size(), value);
            at += value.size();
        }
    };
    replace("@MESSAGE@", ScriptQuote(kWebMessageChannel));
    replace("@HOST@", ScriptQuote(kHostObjectChannel));
    replace("@MARKER@", ScriptQuote(kSyncCallMarker));
    replace("@RECEIVE@", ScriptQuote(kReceiveFunction));
    replace("@ORIGIN@", ScriptQuote(locked_origin));
    replace("@KEY@", ScriptQuote(key));
    return script;
}

std::string FrameScript() {
    return std::string(R"JS((() => {
  if (window === window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS") +
           ScriptQuote(kFrameLoadedChannel) + R"JS(];
  if (!channel) return;
  window.addEventListener("load", () => channel.postMessage(location.href));
})();)JS";
}

}  // namespace lumbra::webview2::engine
