/*
 * Builds the script that gives a page its side of the bridge by filling the method names into a
 * fixed JavaScript template. The script sends JSON text messages through whichever host channel it
 * finds: WebKit message handlers or the WebView2 webview object. It throws when there is neither.
 * Each App function posts a call with a fresh numeric id and keeps the call's promise in a map
 * until the host runs __tarnwickHost.settle with that id. __tarnwickHost.events hands [name,
 * value] pairs to subscribers and records each event's latest value for runtime.last. The ready
 * message is posted last, after __tarnwickHost is defined.
 */
#include <fmt/format.h>

#include "platform/shell_internal.hpp"

namespace tarnwick::shell::detail {

namespace {
// The page-side runtime. `__METHODS__` becomes the JSON list of method names.
// Messages to the host are JSON texts: {type:"call", id, method, args},
// {type:"ready"}, {type:"drag"}, {type:"minimise"}, {type:"quit"}. The host
// answers through window.__tarnwickHost.
constexpr std::string_view kRuntime = R"js((function () {
  'use strict';
  if (window.__tarnwickHost) return;

  function post(message) {
    var text = JSON.stringify(message);
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.tarnwick) { handlers.tarnwick.postMessage(text); return; }
    var webview = window.chrome && window.chrome.webview;
    if (webview) { webview.postMessage(text); return; }
    throw new Error('no host to talk to');
  }

  var nextId = 1;
  var pending = new Map();
  function call(method, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post({ type: 'call', id: id, method: method, args: args });
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  var App = {};
  __METHODS__.forEach(function (name) {
    App[name] = function () { return call(name, Array.prototype.slice.call(arguments)); };
  });

  // Each subscription is its own entry, so the same function subscribed
  // twice is called twice and ended one at a time.
  var subscribers = new Map();
  // The latest value of each event, for a subscriber that comes late to a
  // state the host told before it subscribed.
  var latest = new Map();
  function on(event, callback) {
    if (typeof callback !== 'function') throw new TypeError('runtime.on: callback must be a function');
    var list = subscribers.get(event);
    if (!list) { list = new Set(); subscribers.set(event, list); }
    var entry = { callback: callback };
    list.add(entry);
    return function () { list.delete(entry); };
  }
  function deliver(event, value) {
    latest.set(event, value);
    var list = subscribers.get(event);
    if (!list) return;
    Array.from(list).forEach(function (entry) {
      if (!list.has(entry)) return;  // ended by an earlier subscriber of this value
      try { entry.callback(value); } catch (e) { console.error(e); }
    });
  }

  // A primary press on a drag region (nearest marked ancestor decides) starts
  // a native move; the host takes position and time from the real press.
  window.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var region = e.target.closest('.drag, .no-drag');
    if (!region || region.classList.contains('no-drag')) return;
    e.preventDefault();
    try { post({ type: 'drag' }); } catch (err) { console.error(err); }
  }, true);

  Object.defineProperty(window, '__tarnwickHost', {
    value: Object.freeze({
      settle: function (id, ok, value) {
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(value); else p.reject(value);
      },
      events: function (batch) {
        batch.forEach(function (item) { deliver(item[0], item[1]); });
      }
    })
  });

  window.tarnwick = {
    App: Object.freeze(App),
    runtime: Object.freeze({
      on: on,
      last: function (event) { return latest.get(event); },
      minimise: function () { post({ type: 'minimise' }); },
      quit: function () { post({ type: 'quit' }); }
    })
  };
  post({ type: 'ready' });
})();
)js";
}  // namespace

// The result is one expression statement that does nothing if window.__tarnwickHost already
// exists, so running it again in the same document keeps the first runtime's pending calls and
// subscribers.
std::string runtimeScript(const std::vector<std::string>& methodNames) {
  // The template is a string_view constant, so it is copied before the marker is replaced.
  std::string script(kRuntime);
  const std::string_view marker = "__METHODS__";
  // The template holds the marker once, in front of .forEach, so the JSON array becomes the list
  // the page iterates. For example, {"load","save"} gives ["load","save"] and so App.load and
  // App.save, each posting a call with its arguments as an array. An empty list gives an App with
  // no functions.
  script.replace(script.find(marker), marker.size(), scriptJson(methodNames));
  return script;
}

}  // namespace tarnwick::shell::detail
