// The page scripts run in JavaScriptCore (no display) inside a small fake
// window: events, a channel function in the web process's place that takes
// calls and answers them when a test says so, and a console that records
// errors.
#include "shell/page_scripts.hpp"

#include <glib-object.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zovrin/bridge_script.hpp"
#include "zovrin/config/context.hpp"

namespace {

// Builds, in one script run before any other, the parts of a browser window the scripts under test
// use. It provides an event target on the global object, Event and CustomEvent, and a console
// whose error() records its arguments in errors. canon() and outcome() make values and promises
// comparable as text. __ZOVRIN_CHANNEL__ parses each sent text, records it in native.sent and
// keeps its promise in open by id, and native.reply settles that promise at most once. URL parses
// only a scheme-led address and reads the query.
constexpr std::string_view kFakeWindow = R"js(
globalThis.window = globalThis;
(function () {
  const listeners = {};
  window.addEventListener = function (type, fn) {
    (listeners[type] = listeners[type] || []).push(fn);
  };
  window.dispatchEvent = function (event) {
    for (const fn of (listeners[event.type] || []).slice()) fn.call(window, event);
    return !event.defaultPrevented;
  };
  class Event {
    constructor(type, init) {
      this.type = String(type);
      this.cancelable = !!(init && init.cancelable);
      this.defaultPrevented = false;
    }
    preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
  }
  class CustomEvent extends Event {
    constructor(type, init) {
      super(type, init);
      this.detail = init && init.detail !== undefined ? init.detail : null;
    }
  }
  window.Event = Event;
  window.CustomEvent = CustomEvent;

  window.errors = [];
  window.console = { error: function () { errors.push(Array.prototype.slice.call(arguments)); } };

  // JSON with sorted keys, and undefined spelled out.
  window.canon = function canon(v) {
    if (v === undefined) return 'undefined';
    if (v === null || typeof v !== 'object') return JSON.stringify(v);
    if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';
    return '{' + Object.keys(v).sort().map(k => JSON.stringify(k) + ':' + canon(v[k])).join(',') + '}';
  };

  // How a promise ended, readable after the evaluation that settled it.
  window.outcome = function (promise) {
    const o = { state: 'pending' };
    promise.then(v => { o.state = 'resolved'; o.value = v; },
                 e => { o.state = 'rejected'; o.error = e; o.type = typeof e;
                        o.isError = e instanceof Error; o.message = e && e.message; });
    return o;
  };

  // Each call's promise settles once, from reply(); strays change nothing.
  const open = new Map();
  window.native = {
    sent: [],
    last() { return this.sent[this.sent.length - 1]; },
    reply(id, ok, v) {
      const call = open.get(id);
      if (!call) return;
      open.delete(id);
      if (ok) call.resolve(v);
      else call.reject(v);
    },
  };
  window.__ZOVRIN_CHANNEL__ = function (text) {
    const call = JSON.parse(text);
    native.sent.push(call);
    return new Promise((resolve, reject) => open.set(call.id, { resolve: resolve, reject: reject }));
  };

  // JavaScriptCore has no URL class: a stand-in that accepts a scheme and
  // reads the query the way the page's parser does for these addresses.
  window.URL = class URL {
    constructor(text) {
      text = String(text);
      if (!/^[A-Za-z][A-Za-z0-9+.-]*:\S*$/.test(text)) throw new TypeError('Invalid URL: ' + text);
      let query = text.indexOf('?') < 0 ? '' : text.slice(text.indexOf('?') + 1);
      if (query.indexOf('#') >= 0) query = query.slice(0, query.indexOf('#'));
      const decode = s => decodeURIComponent(s.replace(/\+/g, ' '));
      this.searchParams = {
        get(name) {
          for (const part of query.split('&')) {
            if (!part) continue;
            const eq = part.indexOf('=');
            if (decode(eq < 0 ? part : part.slice(0, eq)) === name) return eq < 0 ? '' : decode(part.slice(eq + 1));
          }
          return null;
        },
      };
    }
  };
})();
)js";

// Lets std::unique_ptr drop a GObject reference with g_object_unref when it goes out of scope.
template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;
using GString = std::unique_ptr<char, decltype(&g_free)>;

// One page: a JavaScriptCore context with the fake window.
class Page {
 public:
  // Every Page is a new context, so globals set by one test never reach another. The fake window
  // runs first because the scripts under test expect window, events and the channel.
  Page() : context_(jsc_context_new()) { run(kFakeWindow, "fake-window.js"); }

  // Runs code; an exception fails the test. Pending promise reactions run
  // before this returns.
  void run(std::string_view code, const char* name = "test.js") {
    // The result is not used; it is held only so its reference is released.
    GObjectPtr<JSCValue> value(
        jsc_context_evaluate_with_source_uri(context_.get(), code.data(), static_cast<gssize>(code.size()), name, 1));
    // The report is added as a test failure, and the exception is cleared so the next run starts
    // clean.
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      GString report(jsc_exception_report(exception), g_free);
      ADD_FAILURE() << "uncaught in " << name << ": " << report.get();
      jsc_context_clear_exception(context_.get());
    }
  }

  // The value of an expression as text (strings as they are).
  std::string text(std::string_view expression) {
    // Wrapping in String() turns any value into text inside JavaScript; for example, undefined
    // becomes "undefined" and true becomes "true".
    std::string code = "String(" + std::string(expression) + ")";
    GObjectPtr<JSCValue> value(jsc_context_evaluate(context_.get(), code.data(), static_cast<gssize>(code.size())));
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      GString report(jsc_exception_report(exception), g_free);
      jsc_context_clear_exception(context_.get());
      ADD_FAILURE() << "uncaught in " << expression << ": " << report.get();
      // Returns empty text after a failure, so the caller's comparison fails as well.
      return {};
    }
    // jsc_value_to_string returns a newly allocated string, freed here with g_free.
    GString result(jsc_value_to_string(value.get()), g_free);
    return result.get();
  }

  // The value of an expression in sorted-key JSON.
  std::string canon(std::string_view expression) { return text("canon(" + std::string(expression) + ")"); }

  void load_api_scripts() {
    int index = 0;
    for (std::string_view script : shell::global_api_scripts()) {
      // Names each script api-N.js, so an exception report points to the script's index in the
      // list.
      std::string name = "api-" + std::to_string(index++) + ".js";
      run(script, name.c_str());
    }
  }
  // Prepared for "linux", which is why __ZOVRIN_NATIVE__.platform reads "linux" in the surface
  // test.
  void load_bridge() { run(zovrin::prepare_bridge_script("linux"), "bridge.js"); }

 private:
  GObjectPtr<JSCContext> context_;
};

// The fake window itself: promise reactions run at the end of each evaluation,
// which every asynchronous check below relies on.
TEST(FakeWindow, RunsPromiseReactionsBeforeEvaluateReturns) {
  Page page;
  // The script's own push comes first, and the reaction still runs before run() returns.
  page.run("window.order = []; Promise.resolve().then(() => order.push('reaction')); order.push('script');");
  EXPECT_EQ(page.canon("order"), R"(["script","reaction"])");
  // The promise resolves only through a nested reaction and is still settled by the time run()
  // returns.
  page.run("window.late = outcome(new Promise(r => Promise.resolve().then(() => r(5))));");
  EXPECT_EQ(page.canon("late"), R"({"state":"resolved","value":5})");
}

// ---- The embedded texts ----------------------------------------------------

TEST(PageScriptTexts, TenScriptsInInjectionOrder) {
  const auto scripts = shell::global_api_scripts();
  ASSERT_EQ(scripts.size(), 10u);
  // Script 0 is the core; each of the others adds one namespace to it.
  const char* namespaces[] = {"autostart",      "clipboardManager", "deepLink", "dialog",
                              "globalShortcut", "notification",     "os",       "shell",
                              "updater"};
  // Each plugin script runs alone on top of the core, in a new page. It must add exactly the
  // namespace at namespaces[i - 1]; script 1, for example, adds only autostart.
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    Page page;
    page.run(scripts[0], "core.js");
    page.run("window.before = Object.keys(__ZOVRIN__);");
    page.run(scripts[i]);
    EXPECT_EQ(page.canon("Object.keys(__ZOVRIN__).filter(k => !before.includes(k))"),
              std::string("[\"") + namespaces[i - 1] + "\"]")
        << "script " << i;
  }
  Page page;
  page.run(scripts[0], "core.js");
  // The core alone defines core and event, and both invoke entry points are functions.
  EXPECT_EQ(page.canon("Object.keys(__ZOVRIN__)"), R"(["core","event"])");
  EXPECT_EQ(page.text("typeof __ZOVRIN_INTERNALS__.invoke + typeof __ZOVRIN_INVOKE__"), "functionfunction");
}

TEST(BridgeScriptText, PlatformReplacementChangesOnlyThePlaceholder) {
  // The placeholder is 14 characters: twelve for __PLATFORM__ and its two quotes.
  constexpr std::string_view placeholder = "\"__PLATFORM__\"";
  const std::string_view fixed = zovrin::native_bridge_script();
  const std::size_t at = fixed.find(placeholder);
  ASSERT_NE(at, std::string_view::npos);
  // The placeholder must appear only once, and the text must contain no NUL byte.
  EXPECT_EQ(fixed.find(placeholder, at + 1), std::string_view::npos) << "the placeholder appears once";
  EXPECT_EQ(fixed.find('\0'), std::string_view::npos);

  for (std::string_view platform : {"linux", "macos"}) {
    const std::string prepared = zovrin::prepare_bridge_script(platform);
    std::string quoted = "\"";
    quoted.append(platform).append("\"");
    // Only the placeholder changes size. For linux, the quoted name is 7 characters, so the
    // prepared text is 14 - 7 = 7 characters shorter than the fixed one.
    ASSERT_EQ(prepared.size(), fixed.size() - placeholder.size() + quoted.size());
    EXPECT_EQ(std::string_view(prepared).substr(0, at), fixed.substr(0, at));
    EXPECT_EQ(prepared.substr(at, quoted.size()), quoted);
    EXPECT_EQ(std::string_view(prepared).substr(at + quoted.size()), fixed.substr(at + placeholder.size()));
  }
  // Preparing works on a copy: the fixed text still has its placeholder at the same offset.
  EXPECT_EQ(zovrin::native_bridge_script().find(placeholder), at) << "the fixed text is unchanged";
}

// ---- The core page API -----------------------------------------------------

class CoreApi : public ::testing::Test {
 protected:
  // Each test gets a new page with the shell's API scripts loaded over the fake window.
  void SetUp() override { page.load_api_scripts(); }
  Page page;
};

TEST_F(CoreApi, InvokeSendsOneMessageAndMatchesRepliesById) {
  page.run(R"js(
    window.a = outcome(__ZOVRIN_INTERNALS__.invoke('get_version'));
    window.b = outcome(__ZOVRIN_INTERNALS__.invoke('type_text', { text: 'x' }, { headers: {} }));
  )js");
  ASSERT_EQ(page.text("native.sent.length"), "2");
  // Each call carries an integer id, and the two ids differ, which is how replies find their
  // promises.
  EXPECT_EQ(page.text("native.sent.every(d => Number.isInteger(d.id)) && native.sent[0].id !== native.sent[1].id"),
            "true");
  // A call without arguments still carries a payload key, set to null.
  EXPECT_EQ(page.canon("native.sent.map(d => [d.cmd, d.payload, 'payload' in d])"),
            R"([["get_version",null,true],["type_text",{"text":"x"},true]])");
  EXPECT_EQ(page.canon("[a.state, b.state]"), R"(["pending","pending"])");

  // Out of order, with strays and repeats that must change nothing.
  page.run(R"js(
    native.reply(native.sent[1].id, false, 'osascript: no such tool');
    native.reply(987654, true, 'stray');
    native.reply(native.sent[0].id, true, '1.2.23');
    native.reply(native.sent[0].id, true, 'second answer');
  )js");
  // Replies arrive out of order, with a stray id and a second answer for id 0. a still holds the
  // first answer.
  EXPECT_EQ(page.canon("a"), R"({"state":"resolved","value":"1.2.23"})");
  // The rejection value passes through unchanged: a string stays a string, not wrapped in Error,
  // so isError is false and message is undefined.
  EXPECT_EQ(
      page.canon("b"),
      R"({"error":"osascript: no such tool","isError":false,"message":undefined,"state":"rejected","type":"string"})");
}

TEST_F(CoreApi, RepliesResolveWithEveryKindOfJsonValue) {
  const char* values[] = {"null", "0", "false", "\"\"", "[1,\"two\"]", R"({"nested":{"ok":true}})"};
  for (const char* value : values) {
    // Each reply is matched by the id of the last message sent, including falsy values such as 0,
    // false, "" and null.
    page.run(std::string("window.o = outcome(__ZOVRIN__.core.invoke('c')); native.reply(native.last().id, true, ") +
             value + ");");
    // canon sorts keys, so state comes before value in the expected text.
    EXPECT_EQ(page.canon("o"), std::string(R"({"state":"resolved","value":)") + value + "}");
  }
}

TEST_F(CoreApi, EveryEntryPointUsesTheSameChannel) {
  page.run(R"js(
    __ZOVRIN_INTERNALS__.invoke('one', { n: 1 });
    __ZOVRIN__.core.invoke('two', { n: 2 });
    __ZOVRIN_INVOKE__('three', { n: 3 });
    __ZOVRIN_INVOKE__('four');
  )js");
  // All four entry points reach __ZOVRIN_CHANNEL__ in call order. A call without arguments sends a
  // null payload.
  EXPECT_EQ(page.canon("native.sent.map(d => [d.cmd, d.payload])"),
            R"([["one",{"n":1}],["two",{"n":2}],["three",{"n":3}],["four",null]])");
}

TEST(CoreApiAlone, NoChannelRejectsAtOnceWithThePlainText) {
  // A document the web process gave no channel (a frame below the top one).
  Page page;
  // The channel is removed before the scripts load, so it is absent both when they load and when
  // invoke runs.
  page.run("delete window.__ZOVRIN_CHANNEL__;");
  page.load_api_scripts();
  page.run("window.o = outcome(__ZOVRIN__.core.invoke('get_version'));");
  EXPECT_EQ(page.text("native.sent.length"), "0");
  // The rejection is a plain string, not an Error, and nothing is recorded as sent.
  EXPECT_EQ(page.canon("[o.state, o.error, o.type]"),
            R"(["rejected","the command channel is not available","string"])");
}

TEST_F(CoreApi, CallbacksRunByIdAndUnknownIdsDoNothing) {
  // Page.run fails the test on any uncaught exception, so this script also shows that runCallback
  // keeps the handler's throw from escaping. Unknown, undefined and string ids must do nothing.
  page.run(R"js(
    window.got = [];
    const I = __ZOVRIN_INTERNALS__;
    window.keep = I.transformCallback(p => got.push(['keep', p]));
    window.one = I.transformCallback(p => got.push(['once', p]), true);
    window.gone = I.transformCallback(p => got.push(['gone', p]));
    window.bad = I.transformCallback(() => { throw new Error('handler failed'); });
    I.unregisterCallback(gone);
    I.runCallback(bad, 0);
    I.runCallback(keep, { n: 1 });
    I.runCallback(one, 'a');
    I.runCallback(one, 'b');
    I.runCallback(gone, 'c');
    I.runCallback(keep, 2);
    I.runCallback(123456, 'd');
    I.runCallback(undefined);
    I.runCallback('keep', 'e');
  )js");
  // transformCallback gives each function its own integer id.
  EXPECT_EQ(page.text("new Set([keep, one, gone, bad]).size === 4 && [keep, one].every(Number.isInteger)"), "true");
  // The once callback runs only for 'a'. The unregistered id, the throwing handler and the unknown
  // ids add nothing.
  EXPECT_EQ(page.canon("got"), R"([["keep",{"n":1}],["once","a"],["keep",2]])");
}

TEST_F(CoreApi, ListenRegistersAHandlerAndUnlistenRemovesIt) {
  page.run(R"js(
    window.got = [];
    window.l = outcome(__ZOVRIN__.event.listen('fullscreen-changed', e => got.push(e)));
  )js");
  // listen sends plugin:event|listen with the target {kind: "Any"} and a handler id made by
  // transformCallback. Its promise waits for the reply.
  EXPECT_EQ(page.canon("[native.last().cmd, native.last().payload.event, native.last().payload.target]"),
            R"(["plugin:event|listen","fullscreen-changed",{"kind":"Any"}])");
  EXPECT_EQ(page.text("Number.isInteger(native.last().payload.handler)"), "true");
  EXPECT_EQ(page.text("l.state"), "pending");

  page.run(R"js(
    window.handler = native.last().payload.handler;
    native.reply(native.last().id, true, 7);
    __ZOVRIN_INTERNALS__.runCallback(handler, { event: 'fullscreen-changed', id: 7, payload: true });
  )js");
  // The reply's value 7 is the event id. listen then resolves with an unlisten function, and the
  // handler gets the whole event object.
  EXPECT_EQ(page.text("typeof l.value"), "function");
  EXPECT_EQ(page.canon("got"), R"([{"event":"fullscreen-changed","id":7,"payload":true}])");

  page.run(R"js(
    window.u = outcome(l.value());
    __ZOVRIN_INTERNALS__.runCallback(handler, { event: 'fullscreen-changed', id: 7, payload: false });
  )js");
  // unlisten sends the eventId from the listen reply. The handler stops hearing events at once,
  // before that reply arrives, so got stays at one.
  EXPECT_EQ(page.canon("[native.last().cmd, native.last().payload]"),
            R"(["plugin:event|unlisten",{"event":"fullscreen-changed","eventId":7}])");
  EXPECT_EQ(page.text("got.length"), "1");
  page.run("native.reply(native.last().id, true, null); window.count = native.sent.length; l.value();");
  EXPECT_EQ(page.text("u.state"), "resolved");
  // Once unlisten has been called, calling it again sends nothing.
  EXPECT_EQ(page.text("native.sent.length === count"), "true") << "a second unlisten sends nothing";
}

TEST_F(CoreApi, RefusedListenRejectsAndDropsTheHandler) {
  page.run(R"js(
    window.got = [];
    window.l = outcome(__ZOVRIN__.event.listen('x', e => got.push(e)));
    window.handler = native.last().payload.handler;
    native.reply(native.last().id, false, 'Command plugin:event|listen not allowed by ACL');
  )js");
  // The refused listen drops its handler, so an event delivered to that id reaches no callback.
  page.run("__ZOVRIN_INTERNALS__.runCallback(handler, { event: 'x', id: 1, payload: 1 });");
  EXPECT_EQ(page.canon("[l.state, l.error, got.length]"),
            R"(["rejected","Command plugin:event|listen not allowed by ACL",0])");
}

TEST_F(CoreApi, OnceHearsOneEventAndUnlistens) {
  page.run(R"js(
    window.got = [];
    __ZOVRIN__.event.once('update-available', e => got.push(e.payload));
    window.handler = native.last().payload.handler;
    native.reply(native.last().id, true, 3);
    __ZOVRIN_INTERNALS__.runCallback(handler, { event: 'update-available', id: 3, payload: { version: '2.0.0' } });
    __ZOVRIN_INTERNALS__.runCallback(handler, { event: 'update-available', id: 3, payload: { version: '2.0.1' } });
  )js");
  // once passes only the payload of the first event, then sends unlisten with eventId 3. The
  // second event reaches nothing.
  EXPECT_EQ(page.canon("got"), R"([{"version":"2.0.0"}])");
  EXPECT_EQ(page.canon("[native.last().cmd, native.last().payload]"),
            R"(["plugin:event|unlisten",{"event":"update-available","eventId":3}])");
}

TEST_F(CoreApi, HandlersWithCallbacksGetThemDelivered) {
  page.run(R"js(
    window.got = [];
    window.sc = outcome(__ZOVRIN__.globalShortcut.register('Ctrl+Shift+K', e => got.push(['shortcut', e])));
    __ZOVRIN_INTERNALS__.runCallback(native.last().payload.handler, { state: 'Pressed' });
    native.reply(native.last().id, true, null);
    __ZOVRIN__.deepLink.onOpenUrl(urls => got.push(['url', urls]));
    window.listen = native.last();
    native.reply(listen.id, true, 4);
    __ZOVRIN_INTERNALS__.runCallback(listen.payload.handler,
                                     { event: 'deep-link://new-url', id: 4, payload: ['zovrin://x'] });
  )js");
  EXPECT_EQ(page.text("sc.state"), "resolved");
  EXPECT_EQ(page.canon("[listen.cmd, listen.payload.event]"), R"(["plugin:event|listen","deep-link://new-url"])");
  EXPECT_EQ(page.canon("got"), R"([["shortcut",{"state":"Pressed"}],["url",["zovrin://x"]]])");
}

struct Wrapper {
  const char* call;
  const char* key;
  const char* payload;
};

// Each component wrapper sends its key with a plain argument object, and the
// key is one the access table admits.
TEST_F(CoreApi, ComponentWrappersSendTheirKeyAndArguments) {
  const Wrapper wrappers[] = {
      {"autostart.enable()", "plugin:autostart|enable", "{}"},
      {"autostart.disable()", "plugin:autostart|disable", "{}"},
      {"autostart.isEnabled()", "plugin:autostart|is_enabled", "{}"},
      {"clipboardManager.readText()", "plugin:clipboard-manager|read_text", "{}"},
      {"clipboardManager.writeText('copied')", "plugin:clipboard-manager|write_text", R"({"text":"copied"})"},
      {"deepLink.getCurrent()", "plugin:deep-link|get_current", "{}"},
      {"dialog.open({ multiple: true })", "plugin:dialog|open", R"({"multiple":true})"},
      {"dialog.open()", "plugin:dialog|open", "{}"},
      {"dialog.save({ defaultPath: 'a.txt' })", "plugin:dialog|save", R"({"defaultPath":"a.txt"})"},
      {"globalShortcut.isRegistered('Ctrl+K')", "plugin:global-shortcut|is_registered", R"({"shortcut":"Ctrl+K"})"},
      {"globalShortcut.unregister('Ctrl+K')", "plugin:global-shortcut|unregister", R"({"shortcut":"Ctrl+K"})"},
      {"notification.isPermissionGranted()", "plugin:notification|is_permission_granted", "{}"},
      {"notification.requestPermission()", "plugin:notification|request_permission", "{}"},
      {"notification.notify({ title: 't', body: 'b' })", "plugin:notification|notify",
       R"({"options":{"body":"b","title":"t"}})"},
      {"notification.notify('t')", "plugin:notification|notify", R"({"options":{"title":"t"}})"},
      {"os.platform()", "plugin:os|platform", "{}"},
      {"os.version()", "plugin:os|version", "{}"},
      {"shell.open('https://example.com/a')", "plugin:shell|open", R"({"path":"https://example.com/a"})"},
      {"updater.check()", "plugin:updater|check", "{}"},
      {"updater.downloadAndInstall()", "plugin:updater|download_and_install", "{}"},
      {"event.emit('ping', { n: 1 })", "plugin:event|emit", R"({"event":"ping","payload":{"n":1}})"},
      {"event.emitTo('main', 'ping', 2)", "plugin:event|emit_to", R"({"event":"ping","payload":2,"target":"main"})"},
  };
  // build_app_context returns a variant, so the test checks that it holds a context before using
  // its authority.
  auto context = zovrin::config::build_app_context(zovrin::config::FrontendAssetTable::compiled());
  ASSERT_TRUE(std::holds_alternative<zovrin::config::AppContext>(context));
  const auto& authority = *std::get<zovrin::config::AppContext>(context).authority;

  for (const Wrapper& w : wrappers) {
    page.run("native.sent = []; window.o = outcome(__ZOVRIN__." + std::string(w.call) +
             "); native.reply(native.last().id, true, 'done');");
    ASSERT_EQ(page.text("native.sent.length"), "1") << w.call;
    EXPECT_EQ(page.text("native.last().cmd"), w.key) << w.call;
    EXPECT_EQ(page.canon("native.last().payload"), w.payload) << w.call;
    EXPECT_EQ(page.canon("o"), R"({"state":"resolved","value":"done"})") << w.call;
    // resolve_access must admit the key for window main from local content. A wrapper whose
    // command the access table would refuse fails here.
    EXPECT_TRUE(authority.resolve_access(w.key, "main", "", shell::acl::CallOrigin::local_content()).ok()) << w.key;
  }
}

// ---- The bridge --------------------------------------------------------------

TEST(Bridge, SurfaceIsTheListedMembersInOrder) {
  Page page;
  page.load_bridge();
  // Object.keys lists string keys in the order they were defined, so this fixes the order of the
  // members as well as their names.
  EXPECT_EQ(page.canon("Object.keys(__ZOVRIN_NATIVE__)"),
            R"(["platform","getVersion","minimize","maximize","hide","reload","checkPermissions",)"
            R"("requestPermission","checkForUpdates","installUpdate","onUpdateAvailable","onUpdateProgress",)"
            R"("onUpdateDownloaded","onPermissionMissing","onDeepLink","onNavigate","automation","clipboard",)"
            R"("notify","openFileDialog","saveFileDialog","openBrowserAuth","getLaunchAtLogin","setLaunchAtLogin"])");
  EXPECT_EQ(page.canon("Object.keys(__ZOVRIN_NATIVE__.automation)"),
            R"(["getFrontmostApp","getActiveWindowTitle","typeText","pressKey","activateApp","getRunningApps",)"
            R"("openUrl","getBrowserTab"])");
  EXPECT_EQ(page.canon("Object.keys(__ZOVRIN_NATIVE__.clipboard)"), R"(["read","write"])");
  EXPECT_EQ(page.canon("__ZOVRIN_NATIVE__.platform"), R"("linux")");
  EXPECT_EQ(page.canon("[typeof __ZOVRIN_HANDLE_AUTH_DEEP_LINK__, typeof __ZOVRIN_NAVIGATE__]"),
            R"(["function","function"])");
}

struct Member {
  const char* call;
  const char* key;
  // The expected args are compared with canon(args), which writes a missing argument object as
  // undefined.
  const char* args;  // "undefined": sent without an argument object
};

TEST(Bridge, EachMemberSendsItsCommandAndArguments) {
  const Member members[] = {
      {"getVersion()", "get_version", "undefined"},
      {"minimize()", "minimize_window", "undefined"},
      {"maximize()", "maximize_window", "undefined"},
      {"hide()", "hide_window", "undefined"},
      {"reload()", "reload_window", "undefined"},
      {"checkPermissions()", "check_permissions", "undefined"},
      {"requestPermission('accessibility')", "request_permission", R"({"permType":"accessibility"})"},
      {"checkForUpdates()", "check_for_updates", "undefined"},
      {"installUpdate()", "install_update", "undefined"},
      {"automation.getFrontmostApp()", "get_frontmost_app", "undefined"},
      {"automation.getActiveWindowTitle()", "get_active_window_title", "undefined"},
      {"automation.typeText('a\"b')", "type_text", R"({"text":"a\"b"})"},
      {"automation.pressKey('a')", "press_key", R"({"key":"a","modifiers":[]})"},
      {"automation.pressKey('a', null)", "press_key", R"({"key":"a","modifiers":[]})"},
      {"automation.pressKey('k', ['command', 'shift'])", "press_key", R"({"key":"k","modifiers":["command","shift"]})"},
      {"automation.activateApp('Safari')", "activate_app", R"({"name":"Safari"})"},
      {"automation.getRunningApps()", "get_running_apps", "undefined"},
      {"automation.openUrl('https://example.com/')", "open_url", R"({"url":"https://example.com/"})"},
      {"automation.getBrowserTab()", "get_browser_tab", "undefined"},
      {"clipboard.read()", "clipboard_read", "undefined"},
      {"clipboard.write('copied')", "clipboard_write", R"({"text":"copied"})"},
      {"notify('T', 'B')", "send_notification", R"({"body":"B","silent":false,"title":"T"})"},
      {"notify('T', 'B', { silent: true })", "send_notification", R"({"body":"B","silent":true,"title":"T"})"},
      {"notify('T', 'B', {})", "send_notification", R"({"body":"B","silent":false,"title":"T"})"},
      {"notify('T', 'B', null)", "send_notification", R"({"body":"B","silent":false,"title":"T"})"},
      {"openFileDialog()", "plugin:dialog|open", "{}"},
      {"openFileDialog(null)", "plugin:dialog|open", "{}"},
      {"openFileDialog({ multiple: true })", "plugin:dialog|open", R"({"multiple":true})"},
      {"saveFileDialog()", "plugin:dialog|save", "{}"},
      {"saveFileDialog({ defaultPath: 'a.txt' })", "plugin:dialog|save", R"({"defaultPath":"a.txt"})"},
      {"openBrowserAuth('google')", "open_browser_auth", R"({"provider":"google"})"},
      {"getLaunchAtLogin()", "get_launch_at_login", "undefined"},
      {"setLaunchAtLogin(false)", "set_launch_at_login", R"({"enabled":false})"},
  };
  auto context = zovrin::config::build_app_context(zovrin::config::FrontendAssetTable::compiled());
  ASSERT_TRUE(std::holds_alternative<zovrin::config::AppContext>(context));
  const auto& authority = *std::get<zovrin::config::AppContext>(context).authority;

  Page page;
  page.load_bridge();
  // Set after the bridge has loaded. The bridge still uses it because it looks the channel up at
  // each call.
  page.run(R"js(
    window.calls = [];
    window.__ZOVRIN_INTERNALS__ = { invoke(cmd, args) {
      calls.push([cmd, canon(args)]);
      return Promise.resolve('reply to ' + cmd);
    } };
  )js");
  for (const Member& m : members) {
    page.run("calls = []; window.o = outcome(__ZOVRIN_NATIVE__." + std::string(m.call) + ");");
    ASSERT_EQ(page.text("calls.length"), "1") << m.call;
    EXPECT_EQ(page.text("calls[0][0]"), m.key) << m.call;
    // Missing or null modifiers become []. Missing, null or empty notify options give silent
    // false. A missing or null dialog option object becomes {}.
    EXPECT_EQ(page.text("calls[0][1]"), m.args) << m.call;
    // The value from invoke is passed through unchanged.
    EXPECT_EQ(page.text("o.value"), std::string("reply to ") + m.key) << m.call;
    EXPECT_TRUE(authority.resolve_access(m.key, "main", "", shell::acl::CallOrigin::local_content()).ok()) << m.key;
  }
}

struct Channels {
  const char* setup;
  const char* expected;  // which function took the call
};

// The channel is looked up at each call, in order of preference.
TEST(Bridge, InvokeTakesTheFirstChannelPresent) {
  // Preference runs __ZOVRIN_INTERNALS__.invoke, then __ZOVRIN__.core.invoke, then
  // __ZOVRIN_INVOKE__. A value that is not a function, such as the string in row four, is passed
  // over.
  const Channels cases[] = {
      {"internals = { invoke: take('internals') }; api = { core: { invoke: take('api') } }; "
       "legacy = take('legacy');",
       "internals"},
      {"internals = {}; api = { core: { invoke: take('api') } }; legacy = take('legacy');", "api"},
      {"api = { core: { invoke: take('api') } };", "api"},
      {"internals = { invoke: 'not callable' }; api = { core: {} }; legacy = take('legacy');", "legacy"},
      {"api = {}; legacy = take('legacy');", "legacy"},
  };
  for (const Channels& c : cases) {
    Page page;
    page.load_bridge();
    // internals, api and legacy stay undefined unless the case's setup assigns them; the globals
    // are set from them afterwards.
    page.run(std::string(R"js(
      window.calls = [];
      const take = name => function (cmd, args) { calls.push([name, cmd, args]); return Promise.resolve(name); };
      let internals, api, legacy;
    )js") + c.setup +
             R"js(
      window.__ZOVRIN_INTERNALS__ = internals;
      window.__ZOVRIN__ = api;
      window.__ZOVRIN_INVOKE__ = legacy;
      window.o = outcome(__ZOVRIN_NATIVE__.automation.typeText('hi'));
    )js");
    // Only the chosen function is called, with the command and the argument object.
    EXPECT_EQ(page.canon("calls"), std::string("[[\"") + c.expected + R"(","type_text",{"text":"hi"}]])") << c.setup;
    EXPECT_EQ(page.text("o.value"), c.expected) << c.setup;
  }

  // A channel that appears or goes away later is seen at the next call.
  Page page;
  page.load_bridge();
  page.run(R"js(
    window.calls = [];
    window.__ZOVRIN__ = { core: { invoke: cmd => { calls.push('api'); return Promise.resolve(); } } };
    __ZOVRIN_NATIVE__.hide();
    window.__ZOVRIN_INTERNALS__ = { invoke: cmd => { calls.push('internals'); return Promise.resolve(); } };
    __ZOVRIN_NATIVE__.hide();
    delete window.__ZOVRIN_INTERNALS__;
    __ZOVRIN_NATIVE__.hide();
  )js");
  // The three calls see the API, then the internals once set, then the API again after the delete.
  EXPECT_EQ(page.canon("calls"), R"(["api","internals","api"])");
}

TEST(Bridge, WithoutAnyChannelMembersRejectAndSendNothing) {
  Page page;
  page.load_bridge();
  page.run(R"js(
    window.o = outcome(__ZOVRIN_NATIVE__.getVersion());
    window.p = outcome(__ZOVRIN_NATIVE__.automation.typeText('x'));
    window.unsubscribe = __ZOVRIN_NATIVE__.onDeepLink(() => {});
  )js");
  // Without any channel, bridge members reject with Error objects, unlike the core API's plain
  // string.
  EXPECT_EQ(page.canon("[o.state, o.isError, p.state, p.isError]"), R"(["rejected",true,"rejected",true])");
  EXPECT_NE(page.text("o.message").find("not available"), std::string::npos) << page.text("o.message");
  EXPECT_EQ(page.text("native.sent.length"), "0");
  // onDeepLink still returns a function, and calling it returns undefined.
  EXPECT_EQ(page.canon("[typeof unsubscribe, unsubscribe()]"), R"(["function",undefined])");
}

// ---- The bridge over the shell's own scripts and the channel ---------------

class BridgeOnShell : public ::testing::Test {
 protected:
  // The API scripts load before the bridge, so bridge calls go through the shell's own invoke into
  // the fake channel.
  void SetUp() override {
    page.load_api_scripts();
    page.load_bridge();
  }
  Page page;
};

TEST_F(BridgeOnShell, CommandsTravelThroughTheChannel) {
  page.run(R"js(
    window.v = outcome(__ZOVRIN_NATIVE__.getVersion());
    window.version = native.last();
    window.t = outcome(__ZOVRIN_NATIVE__.automation.typeText('a"b'));
    window.typed = native.last();
    window.k = outcome(__ZOVRIN_NATIVE__.automation.pressKey('a'));
    window.n = outcome(__ZOVRIN_NATIVE__.notify('Title', 'Body'));
    native.reply(version.id, true, '1.2.23');
    native.reply(typed.id, false, 'execution error: not authorised to send Apple events');
  )js");
  // Messages are sent in call order, and calls without arguments carry a null payload.
  EXPECT_EQ(page.canon("native.sent.map(d => [d.cmd, d.payload])"),
            R"([["get_version",null],["type_text",{"text":"a\"b"}],["press_key",{"key":"a","modifiers":[]}],)"
            R"(["send_notification",{"body":"Body","silent":false,"title":"Title"}]])");
  EXPECT_EQ(page.canon("v"), R"({"state":"resolved","value":"1.2.23"})");
  EXPECT_EQ(page.canon("[t.state, t.error, t.type]"),
            R"(["rejected","execution error: not authorised to send Apple events","string"])");
  // Unanswered calls stay pending, and a rejection reaches the bridge's caller as the same string.
  EXPECT_EQ(page.canon("[k.state, n.state]"), R"(["pending","pending"])");
}

struct Subscription {
  const char* member;
  const char* event;
  const char* payload;
};

TEST_F(BridgeOnShell, SubscriptionsHandThePayloadToTheCallback) {
  const Subscription subscriptions[] = {
      {"onUpdateAvailable", "update-available", R"({"version":"1.2.24"})"},
      {"onUpdateProgress", "update-progress", R"({"percent":42})"},
      {"onUpdateDownloaded", "update-downloaded", R"({"version":"1.2.24"})"},
      {"onPermissionMissing", "permission-missing", R"({"type":"accessibility"})"},
      {"onDeepLink", "deeplink-navigate", R"("/settings/profile")"},
      {"onNavigate", "navigate", R"("/somewhere")"},
  };
  for (const Subscription& s : subscriptions) {
    page.run(std::string("native.sent = []; window.got = []; window.r = __ZOVRIN_NATIVE__.") + s.member +
             "(p => got.push(p));");
    ASSERT_EQ(page.text("native.sent.length"), "1") << s.member;
    EXPECT_EQ(page.canon("[native.last().cmd, native.last().payload.event]"),
              std::string(R"(["plugin:event|listen",")") + s.event + "\"]")
        << s.member;
    EXPECT_EQ(page.text("typeof r"), "function") << s.member;
    // The reply gives event id 11. The event is then delivered by the handler id taken from the
    // listen message.
    page.run(std::string("native.reply(native.last().id, true, 11); __ZOVRIN_INTERNALS__.runCallback("
                         "native.last().payload.handler, { event: '") +
             s.event + "', id: 11, payload: " + s.payload + " });");
    // The callback gets only the payload, not the event object.
    EXPECT_EQ(page.canon("got"), std::string("[") + s.payload + "]") << s.member;
  }
}

TEST_F(BridgeOnShell, OnDeepLinkTwiceRunsTheCallbackTwicePerEvent) {
  page.run(R"js(
    window.got = [];
    const cb = path => got.push(path);
    window.first = __ZOVRIN_NATIVE__.onDeepLink(cb);
    window.second = __ZOVRIN_NATIVE__.onDeepLink(cb);
    window.listens = native.sent.filter(d => d.cmd === 'plugin:event|listen');
    native.reply(listens[0].id, true, 1);
    native.reply(listens[1].id, true, 2);
    // The native side delivers each event to every listener of its name.
    window.deliver = path => listens.forEach((d, i) => __ZOVRIN_INTERNALS__.runCallback(
        d.payload.handler, { event: 'deeplink-navigate', id: i + 1, payload: path }));
    deliver('/chat/1');
  )js");
  EXPECT_EQ(page.text("listens.length"), "2");
  EXPECT_EQ(page.text("first !== second"), "true");
  EXPECT_EQ(page.canon("got"), R"(["/chat/1","/chat/1"])");

  page.run("window.count = native.sent.length; first(); second(); deliver('/chat/2');");
  // The functions onDeepLink returns send no unlisten, so after both are called the callback still
  // runs twice per event.
  EXPECT_EQ(page.text("native.sent.length === count"), "true") << "nothing is unsubscribed";
  EXPECT_EQ(page.canon("got"), R"(["/chat/1","/chat/1","/chat/2","/chat/2"])");
}

struct AuthLink {
  const char* url;
  bool callback;
  // calls is the canon text of what __ZOVRIN_AUTH_CALLBACK__ received. logged means exactly one
  // console.error entry is expected.
  const char* calls;  // what the page's callback received
  bool logged;
};

// The address parser is JavaScriptCore's stand-in here (see kFakeWindow); the
// page's real parser meets these addresses in the end-to-end tests.
TEST(Bridge, AuthDeepLinkHandsTokenOrErrorToThePage) {
  // A non-empty token wins over error whatever their order, and an empty token falls back to
  // error. The first of repeated tokens is used, and neither value means no call. Without a
  // callback nothing is called or logged, and an address the parser rejects is logged.
  const AuthLink links[] = {
      {"zovrin://auth?token=abc&error=denied", true, R"([{"token":"abc"}])", false},
      {"zovrin://auth?error=denied&token=abc", true, R"([{"token":"abc"}])", false},
      {"zovrin://auth?token=&error=denied", true, R"([{"error":"denied"}])", false},
      {"zovrin://auth?error=denied", true, R"([{"error":"denied"}])", false},
      {"zovrin://auth?token=first&token=second", true, R"([{"token":"first"}])", false},
      {"zovrin://auth?token=&error=", true, "[]", false},
      {"zovrin://auth", true, "[]", false},
      {"zovrin://auth?token=abc", false, "[]", false},
      {"zovrin://auth?error=denied", false, "[]", false},
      {"not an address", true, "[]", true},
  };
  for (const AuthLink& link : links) {
    Page page;
    page.load_bridge();
    page.run(std::string("window.got = [];") +
             (link.callback ? "window.__ZOVRIN_AUTH_CALLBACK__ = r => got.push(r);" : "") +
             "window.returned = __ZOVRIN_HANDLE_AUTH_DEEP_LINK__('" + link.url + "');");
    EXPECT_EQ(page.canon("got"), link.calls) << link.url;
    // The handler returns undefined in every case.
    EXPECT_EQ(page.canon("returned"), "undefined") << link.url;
    if (link.logged) {
      // Each errors entry is the argument list of one console.error call: the prefix text and the
      // TypeError the parser threw.
      EXPECT_EQ(page.canon("errors.map(a => [a.length, a[0], a[1] instanceof TypeError])"),
                R"([[2,"[Zovrin] Failed to handle auth deep link:",true]])")
          << link.url;
    } else {
      EXPECT_EQ(page.text("errors.length"), "0") << link.url;
    }
  }
}

TEST(Bridge, AuthCallbackFailureIsLoggedNotRaised) {
  Page page;
  page.load_bridge();
  page.run(R"js(
    window.failure = new Error('page failed');
    window.__ZOVRIN_AUTH_CALLBACK__ = () => { throw failure; };
    window.returned = __ZOVRIN_HANDLE_AUTH_DEEP_LINK__('zovrin://auth?token=abc');
  )js");
  // A throw from the page's callback is caught and logged with the thrown object itself. Nothing
  // escapes, since Page.run would fail the test otherwise.
  EXPECT_EQ(page.text("errors.length === 1 && errors[0][1] === failure && returned === undefined"), "true");
  EXPECT_EQ(page.text("errors[0][0]"), "[Zovrin] Failed to handle auth deep link:");
}

TEST(Bridge, NavigateDispatchesOneEventWithThePath) {
  Page page;
  page.load_bridge();
  page.run(R"js(
    window.seen = [];
    addEventListener('zovrin:navigate', e => seen.push([e.type, e.detail]));
    window.returned = __ZOVRIN_NAVIGATE__('/dashboard/profile');
  )js");
  // Exactly one zovrin:navigate event is dispatched, carrying {path} as its detail.
  EXPECT_EQ(page.canon("seen"), R"([["zovrin:navigate",{"path":"/dashboard/profile"}]])");
  EXPECT_EQ(page.canon("returned"), "undefined");
}

}  // namespace
