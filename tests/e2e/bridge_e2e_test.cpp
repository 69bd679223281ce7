// The bridge, the command channel and the navigation policy in a real
// window under the virtual display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "harness.hpp"
#include "zovrin/automation.hpp"

using e2e::Harness;
using e2e::Json;
using ::testing::ElementsAre;

namespace {

const std::string web_host = ZOVRIN_WEB_HOST;

// Wraps a page expression so that a rejection comes back as data.
std::string settle(const std::string& expression) {
  // The text is an async function body, since it uses both return and await. For example,
  // settle("x()") becomes "try { return {ok: await (x())}; } catch (e) { return {err: e}; }". The
  // rejection value is returned as it is, so a string rejection compares directly as {err:
  // "text"}.
  return "try { return {ok: await (" + expression + ")}; } catch (e) { return {err: e}; }";
}

// No script of its own, so the only globals on the page beyond the browser's are those the bridge
// adds.
const char* plain_page = "<!DOCTYPE html><html><body><p>local</p></body></html>";

// Serves only /page.html. Its second field is false, where the tests that load remote or localhost
// addresses pass true.
e2e::Options local_only() { return {{{"/page.html", plain_page}}, false, {}}; }

TEST(Bridge, ExistsInTheTopDocumentOnlyAndReportsLinux) {
  Harness h({{{"/page.html", "<!DOCTYPE html><html><body><iframe srcdoc='<p>inner</p>'></iframe></body></html>"}},
             false,
             {}});
  h.load(e2e::local_url("/page.html"));
  // The srcdoc iframe is same-origin with its parent, so frames[0] can be read. The expected
  // answer shows that the bridge globals exist only in the top document. It also shows that
  // webkit.messageHandlers.zovrin is hidden even there, leaving __ZOVRIN_CHANNEL__ as the page's
  // only way in.
  auto r = h.call(
      "return {bridge: typeof __ZOVRIN_NATIVE__, platform: __ZOVRIN_NATIVE__.platform,"
      " auth: typeof __ZOVRIN_HANDLE_AUTH_DEEP_LINK__, nav: typeof __ZOVRIN_NAVIGATE__,"
      " frame: typeof frames[0].__ZOVRIN_NATIVE__, frameApi: typeof frames[0].__ZOVRIN_INTERNALS__,"
      " channel: typeof __ZOVRIN_CHANNEL__, frameChannel: typeof frames[0].__ZOVRIN_CHANNEL__,"
      " handler: typeof (window.webkit && webkit.messageHandlers && webkit.messageHandlers.zovrin),"
      " frameHandler: typeof (frames[0].webkit && frames[0].webkit.messageHandlers &&"
      "   frames[0].webkit.messageHandlers.zovrin)}");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"bridge", "object"},
                           {"platform", "linux"},
                           {"auth", "function"},
                           {"nav", "function"},
                           {"frame", "undefined"},
                           {"frameApi", "undefined"},
                           {"channel", "function"},
                           {"frameChannel", "undefined"},
                           {"handler", "undefined"},
                           {"frameHandler", "undefined"}}));
}

TEST(Bridge, GetVersionFromLocalContent) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  auto r = h.call(settle("__ZOVRIN_NATIVE__.getVersion()"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", "1.2.23"}}));
}

TEST(Bridge, GetVersionFromEachRemoteOrigin) {
  // A predicate that returns true for every address lets any navigation through, so only the
  // access table decides what is answered.
  Harness h({{}, true, [](std::string_view) { return true; }});
  // Each address carries a query and a fragment, and the call is still admitted, so neither
  // affects the origin match.
  for (const std::string host : {ZOVRIN_WEB_HOST, ZOVRIN_SECOND_HOST, ZOVRIN_SIGNIN_HOST}) {
    h.load("https://" + host + "/index.html?q=1#f");
    auto r = h.call(settle("__ZOVRIN_NATIVE__.getVersion()"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{"ok", "1.2.23"}})) << host;
  }
}

TEST(Bridge, PlainHttpAndOtherPortsAreRefusedByTheAccessTable) {
  Harness h({{}, true, [](std::string_view) { return true; }});
  // These addresses differ from an admitted origin only in scheme or in port. The ACL rejection
  // shows that access matches the scheme and port as well as the host. r.ok stays true because
  // settle turns the rejection into data.
  for (const std::string& url : {"http://" + web_host + "/index.html", "https://" + web_host + ":8443/index.html"}) {
    h.load(url);
    auto r = h.call(settle("__ZOVRIN_NATIVE__.getVersion()"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{"err", "Command get_version not allowed by ACL"}})) << url;
  }
}

TEST(Bridge, ACrossOriginFrameCannotReachTheChannel) {
  // report resolves with the first message posted to the top window. The object it carries comes
  // from the frame's own page at the second host and describes what that page could reach.
  const std::string top =
      "<!DOCTYPE html><html><body><script>window.report = new Promise(r => addEventListener('message', e => "
      "r(e.data)));"
      "</script><iframe src='https://" ZOVRIN_SECOND_HOST "/frame.html'></iframe></body></html>";
  Harness h({{{"/top.html", top}}, true, {}});
  h.load(e2e::local_url("/top.html"));
  auto r = h.call("return await window.report;");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"bridge", "undefined"},
                           {"handler", "undefined"},
                           {"channel", "undefined"},
                           {"parentChannel", "blocked"},
                           {"parentBridge", "blocked"}}));
}

// On the macOS backend, whose scripts the fake osascript records.
TEST(Bridge, TypeTextRunsTheKeystrokeScriptAndErrorsRejectWithThePlainText) {
  zovrin::use_automation_backend(zovrin::make_applescript_automation);
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  // The JavaScript text is a"b. The recorded script escapes the quote inside the AppleScript
  // string, giving keystroke "a\"b".
  auto r = h.call(settle("__ZOVRIN_NATIVE__.automation.typeText('a\"b')"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", ""}}));
  EXPECT_THAT(*e2e::read_record(h.temp_dir() + "/record"),
              ElementsAre("osascript", "-e", "tell application \"System Events\" to keystroke \"a\\\"b\""));

  std::string err = h.temp_dir() + "/stderr";
  FILE* f = fopen(err.c_str(), "w");
  // The leading spaces and the trailing newline are written on purpose. The expected rejection is
  // "execution error: not allowed (-1743)", so the tool's stderr is trimmed before it becomes the
  // error text.
  fputs("  execution error: not allowed (-1743)\n", f);
  fclose(f);
  setenv("FAKE_TOOL_STDERR", err.c_str(), 1);
  setenv("FAKE_TOOL_EXIT", "1", 1);
  r = h.call(settle("__ZOVRIN_NATIVE__.automation.pressKey('a')"));
  // Unset straight after the failing call, so later tool runs in this process succeed again.
  unsetenv("FAKE_TOOL_STDERR");
  unsetenv("FAKE_TOOL_EXIT");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"err", "execution error: not allowed (-1743)"}}));
  // No modifiers given: an empty list was sent, so the key is typed.
  EXPECT_THAT(*e2e::read_record(h.temp_dir() + "/record"),
              ElementsAre("osascript", "-e", "tell application \"System Events\" to keystroke \"a\""));
}

TEST(Bridge, RejectsWithoutSendingWhenThePageHasNoChannel) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  auto r = h.call(
      "delete window.__ZOVRIN_INTERNALS__; delete window.__ZOVRIN__; delete window.__ZOVRIN_INVOKE__;"
      "try { await __ZOVRIN_NATIVE__.getVersion(); return 'resolved'; }"
      "catch (e) { return {error: e instanceof Error, message: e.message}; }");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"error", true}, {"message", "Zovrin: the command channel is not available"}}));
}

TEST(Bridge, EventsReachEverySubscription) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  // The 200 ms wait gives the subscriptions time to register before native code emits.
  auto r = h.call(
      "window.seen = []; const off = __ZOVRIN_NATIVE__.onDeepLink(p => seen.push(p));"
      "__ZOVRIN_NATIVE__.onDeepLink(p => seen.push('again ' + p)); off();"
      "__ZOVRIN_NATIVE__.onUpdateProgress(p => seen.push(p.percent));"
      "await new Promise(r => setTimeout(r, 200)); return typeof off;");
  ASSERT_TRUE(r.ok) << r.error;
  h.app().emit("deeplink-navigate", "/settings/account");
  h.app().emit("update-progress", Json{{"percent", 42}});
  // Nothing subscribed to fullscreen-changed, so seen is expected to hold exactly the three
  // entries from the other two events.
  h.app().emit("fullscreen-changed", true);
  Json seen;
  // run_until keeps the event loop turning while polling, which lets the emitted events reach the
  // page.
  h.run_until([&] {
    seen = h.call("return window.seen;").value;
    return seen.size() >= 3;
  });
  EXPECT_EQ(seen, (Json{"/settings/account", "again /settings/account", 42}));
}

TEST(Bridge, AuthDeepLinkAndNavigateHelpers) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  // One case: the deep link, whether __ZOVRIN_AUTH_CALLBACK__ is installed, the arguments the
  // callback should receive, and whether exactly one prefixed console.error is expected.
  struct Case {
    std::string url;
    bool callback;
    Json calls;
    bool logged;
  };
  // Worked cases: token=T1&error=E passes only {token: "T1"}; an empty token with error=denied
  // passes {error: "denied"}; neither key gives no call; no callback gives no call and no log; a
  // text that is not an address logs once.
  const std::vector<Case> cases = {
      {"zovrin://auth/callback?token=T1&error=E", true, Json::array({{{"token", "T1"}}}), false},
      {"zovrin://auth?token=&error=denied", true, Json::array({{{"error", "denied"}}}), false},
      {"zovrin://auth?state=1", true, Json::array(), false},
      {"zovrin://auth?token=T2", false, Json::array(), false},
      {"not an address", true, Json::array(), true},
  };
  for (const auto& c : cases) {
    // console.error is swapped to capture logs and restored before returning. ret checks that the
    // helper returns undefined in every case.
    auto r = h.call(
        "const calls = [], logs = []; const original = console.error;"
        "console.error = (...a) => logs.push(a);" +
        std::string(c.callback ? "window.__ZOVRIN_AUTH_CALLBACK__ = (x) => calls.push(x);"
                               : "delete window.__ZOVRIN_AUTH_CALLBACK__;") +
        "const ret = __ZOVRIN_HANDLE_AUTH_DEEP_LINK__(" + Json(c.url).dump() +
        ");"
        "console.error = original;"
        "return {ret: ret === undefined, calls, logged: logs.length === 1 &&"
        " logs[0][0] === '[Zovrin] Failed to handle auth deep link:'};");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{"ret", true}, {"calls", c.calls}, {"logged", c.logged}})) << c.url;
  }
  auto nav = h.call(
      "const got = []; addEventListener('zovrin:navigate', e => got.push(e.detail));"
      "__ZOVRIN_NAVIGATE__('/dashboard/profile'); return got;");
  ASSERT_TRUE(nav.ok) << nav.error;
  EXPECT_EQ(nav.value, Json::array({{{"path", "/dashboard/profile"}}}));
}

TEST(NavigationPolicy, RefusedAddressesGoToTheSystemAndTheDocumentStays) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  // The fake xdg-open writes its arguments to this file when the system handler is asked to open
  // an address.
  const std::string record = h.temp_dir() + "/record";
  // The three targets are a host that only starts with the web host, a mailto address, and plain
  // http on the web host.
  for (const std::string& target : {"https://" + web_host + ".evil.example/x",
                                    std::string("mailto:someone@example.com"), "http://" + web_host + "/dashboard"}) {
    // Removed before each target, so the wait that follows sees only this target's hand-off.
    std::remove(record.c_str());
    auto r = h.call("location.href = " + Json(target).dump() + "; return 1;");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(h.run_until([&] { return e2e::read_record(record).has_value(); })) << target;
    EXPECT_THAT(*e2e::read_record(record), ElementsAre("xdg-open", target));
    // A predicate that is never true just runs the loop for 0.3 seconds, giving a wrongly allowed
    // navigation time to commit before the URI is checked.
    h.run_until([] { return false; }, 0.3);
    EXPECT_EQ(webkit_web_view_get_uri(h.view()), e2e::local_url("/page.html")) << target;
  }
  // window.open of a refused address: handed off too, and no second window.
  std::remove(record.c_str());
  auto r = h.call("return window.open('https://elsewhere.example/') === null;");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, true);
  ASSERT_TRUE(h.run_until([&] { return e2e::read_record(record).has_value(); }));
  EXPECT_THAT(*e2e::read_record(record), ElementsAre("xdg-open", "https://elsewhere.example/"));
  // The refused window.open created no window beside "main".
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
}

TEST(NavigationPolicy, LocalhostAndAboutBlankStayInTheWindow) {
  Harness h({{{"/page.html", plain_page}}, true, {}});
  h.load(e2e::local_url("/page.html"));
  const std::string record = h.temp_dir() + "/record";
  const std::string localhost = "http://localhost:" + std::to_string(h.http_port()) + "/index.html";
  for (const std::string& target : {localhost, std::string("about:blank")}) {
    // until_loaded wraps the navigation and waits for its load to finish, so location.href is read
    // from the new document.
    ASSERT_TRUE(h.until_loaded([&] { h.call("location.href = " + Json(target).dump() + "; return 1;"); })) << target;
    EXPECT_EQ(h.call("return location.href;").value, target);
  }
  // Neither address was handed to the system, so no record exists.
  EXPECT_FALSE(e2e::read_record(record).has_value());
}

}  // namespace

namespace {

// Holds its call's reply and answers it a little later.
class SlowComponent final : public shell::Component {
 public:
  std::string_view name() const override { return "test"; }
  shell::Result<void> initialize(shell::Application&) override { return {}; }
  // "hang" keeps its reply without ever answering; "slow" answers "late" after 400 ms. Any other
  // command returns false and is left to other handlers.
  bool handle(std::string_view command, shell::PageCall& call) override {
    if (command == "hang") {
      held.push_back(std::make_shared<shell::Reply>(std::move(call.reply)));
      return true;
    }
    if (command != "slow") return false;
    // Shared so that the heap pair given to the timeout can hold the reply until the callback
    // runs.
    auto reply = std::make_shared<shell::Reply>(std::move(call.reply));
    // The destroy notify deletes the pair once the callback returns G_SOURCE_REMOVE. The pair's
    // raw SlowComponent pointer stays valid because the test holds the component in a shared_ptr.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 400,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<std::pair<SlowComponent*, std::shared_ptr<shell::Reply>>*>(data);
          std::move(*self->second).resolve("late");
          self->first->answered = true;
          return G_SOURCE_REMOVE;
        },
        new std::pair<SlowComponent*, std::shared_ptr<shell::Reply>>(this, reply),
        +[](gpointer data) { delete static_cast<std::pair<SlowComponent*, std::shared_ptr<shell::Reply>>*>(data); });
    return true;
  }
  // Set after each late resolve, so the test can wait until the answer has actually been sent.
  bool answered = false;
  std::vector<std::shared_ptr<shell::Reply>> held;  // never answered
};

TEST(Channel, AReplyForADocumentThatHasGoneIsNotDeliveredToTheNextOne) {
  auto slow = std::make_shared<SlowComponent>();
  // The next document waits on a call of its own: the late answer must not
  // settle it.
  const std::string next =
      "<!DOCTYPE html><html><body><script>window.settled = 0;"
      "__ZOVRIN__.core.invoke('plugin:test|hang').then(() => window.settled++, () => window.settled++);"
      "</script></body></html>";
  // The last two fields register the component and admit the pairs test/slow and test/hang, which
  // match the component's name and its two commands.
  Harness h(
      {{{"/page.html", plain_page}, {"/next.html", next}}, false, {}, {slow}, {{"test", "slow"}, {"test", "hang"}}});
  h.load(e2e::local_url("/page.html"));
  auto r = h.call(settle("__ZOVRIN__.core.invoke('plugin:test|slow')"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value, (Json{{"ok", "late"}}));  // answered while its document stays
  // Reset so the wait below is for the second slow call, not the first.
  slow->answered = false;

  ASSERT_TRUE(h.until_loaded([&] {
    // The slow call and the navigation run in one script, so the answer arrives after next.html
    // has replaced the calling document and started its own pending hang call.
    h.call("__ZOVRIN__.core.invoke('plugin:test|slow'); location.href = " + Json(e2e::local_url("/next.html")).dump() +
           "; return 1;");
  }));
  ASSERT_TRUE(h.run_until([&] { return slow->answered; }));
  // An extra 0.3 seconds after the answer, so a misdelivered reply would have time to bump
  // settled.
  h.run_until([] { return false; }, 0.3);
  auto after = h.call("return {href: location.href, settled: window.settled};");
  EXPECT_EQ(after.value, (Json{{"href", e2e::local_url("/next.html")}, {"settled", 0}}));
  // The channel still answers in the new document after the stray reply was dropped.
  r = h.call(settle("__ZOVRIN_NATIVE__.getVersion()"));
  EXPECT_EQ(r.value, (Json{{"ok", "1.2.23"}}));
}

}  // namespace

namespace {

TEST(LocalContent, OnlyExactPathsOfTheTableOnTheOneHostAreServed) {
  // Every address may load: only the scheme's own handler decides here.
  Harness h({{{"/page.html", plain_page}}, false, [](std::string_view) { return true; }});
  h.load(e2e::local_url("/page.html"));
  struct Case {
    std::string url;
    bool served;
  };
  // Worked cases: one leading %2e%2e resolves to /page.html, while two reach /etc/hostname, which
  // is not in the table. ..%2f, a different case, a shorter extension, the root path and any other
  // host are all refused, so only exact table paths on the one host load.
  const std::vector<Case> cases = {
      {e2e::local_url("/page.html"), true},
      {e2e::local_url("/page.html?x=1#y"), true},
      {e2e::local_url("/%2e%2e/page.html"), true},  // the address parser makes this /page.html
      {e2e::local_url("/%2e%2e/%2e%2e/etc/hostname"), false},
      {e2e::local_url("/x/..%2fpage.html"), false},
      {e2e::local_url("/PAGE.html"), false},
      {e2e::local_url("/page.htm"), false},
      {e2e::local_url("/"), false},
      {"app://elsewhere/page.html", false},
      {"app://localhost.evil/page.html", false},
  };
  for (const auto& c : cases) {
    bool failed = false;
    auto id = g_signal_connect(h.view(), "load-failed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer d) -> gboolean {
                                 *static_cast<bool*>(d) = true;
                                 return TRUE;  // no error page: its own load would end the next wait
                               }),
                               &failed);
    h.until_loaded([&] { webkit_web_view_load_uri(h.view(), c.url.c_str()); });
    // Disconnected before failed leaves scope at the end of the iteration, so the handler never
    // writes to a dead variable.
    g_signal_handler_disconnect(h.view(), id);
    // A case counts as served exactly when no load-failed fired during its load.
    EXPECT_EQ(!failed, c.served) << c.url;
  }
  // A local page cannot read files through the scheme or file: addresses.
  auto r = h.call(settle("fetch('file:///etc/hostname').then(r => r.text())"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.contains("err")) << r.value;
}

TEST(Events, ReachThePageFromAnyThread) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  auto r = h.call(
      "window.got = []; __ZOVRIN_NATIVE__.onPermissionMissing(p => got.push(p));"
      "await new Promise(r => setTimeout(r, 100)); return 1;");
  ASSERT_TRUE(r.ok) << r.error;
  // The handle is captured by value, and the thread is joined before polling. Delivery then
  // happens while run_until turns the main loop.
  std::thread([app = h.app().handle()] { app->emit("permission-missing", Json{{"type", "accessibility"}}); }).join();
  Json got;
  ASSERT_TRUE(h.run_until([&] {
    got = h.call("return window.got;").value;
    return !got.empty();
  }));
  EXPECT_EQ(got, Json::array({{{"type", "accessibility"}}}));
  // A payload text is data in the page, never script.
  h.call("window.texts = []; __ZOVRIN_NATIVE__.onDeepLink(p => texts.push(p)); return 1;");
  h.run_until([] { return false; }, 0.2);
  // A closing quote, a script end tag and U+2028 are each capable of ending or breaking a payload
  // spliced into script text. The test expects the exact string back and window.pwned still
  // undefined.
  const std::string hostile = "\");window.pwned=1;(\"</script>\u2028";
  h.app().emit("deeplink-navigate", hostile);
  ASSERT_TRUE(h.run_until([&] { return !h.call("return window.texts;").value.empty(); }));
  EXPECT_EQ(h.call("return {t: window.texts, p: window.pwned === undefined};").value,
            (Json{{"t", Json::array({hostile})}, {"p", true}}));
}

// A promise that settles after the harness stopped waiting for it answers
// into the call that gave up, never into the one waiting now.
TEST(Harness, AnAnswerAfterTheCallGaveUpLeavesTheNextCallItsOwn) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  // The third argument, 0.2, limits this call; after that it returns with the error "timed out"
  // while the page's promise stays pending.
  auto late = h.call("return await new Promise(r => { window.release = r; });", "", 0.2);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "timed out");
  // The late answer arrives while this call waits for its own.
  auto next = h.call("window.release('late'); await new Promise(r => setTimeout(r, 200)); return 'next';");
  ASSERT_TRUE(next.ok) << next.error;
  EXPECT_EQ(next.value, Json("next"));
}

}  // namespace
