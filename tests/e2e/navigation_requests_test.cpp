// What the window requests of addresses it refuses, and where it stays: real
// pages over HTTPS through the test proxy, whose server logs every request
// it receives, the real policy, the user's input through the X server
// (XTest), and a stand-in xdg-open on PATH that logs every address it is
// given.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "opener_log.hpp"
#include "support/desktop_session.hpp"
#include "user_input.hpp"

using e2e::click_at;
using e2e::Harness;
using e2e::Json;
using e2e::on_screen;
using e2e::OpenerLog;
using e2e::press_return;

namespace {

// The requests the server received for `host`, and the connections
// asked of the proxy for it (CONNECT), which carry no request yet.
std::vector<std::string> requests_for(const Harness& h, const std::string& host, bool connections = false) {
  std::vector<std::string> out;
  for (const auto& line : h.requests()) {
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || line.substr(first + 1, second - first - 1) != host) continue;
    if (line.starts_with("CONNECT ") == connections) out.push_back(line);
  }
  return out;
}

// Whatever of the window's is on its way to the server has arrived once a
// request the page makes after it has: the page fetches a mark and the
// test waits for the server to log it.
bool server_caught_up(Harness& h, int mark) {
  const std::string path = "/index.html?mark=" + std::to_string(mark);
  auto fetched = h.call("try { await fetch(location.origin + " + Json(path).dump() +
                        "); return 1; } catch (e) { return String(e); }");
  EXPECT_EQ(fetched.value, 1) << fetched.error << " at " << h.call("return location.href;").value.dump();
  if (fetched.value != 1) return false;
  return h.run_until([&] {
    for (const auto& line : h.requests())
      if (line.ends_with(" " + path)) return true;
    return false;
  });
}

bool bridge_answers(Harness& h) {
  auto version =
      h.call("try { return {ok: await __ZOVRIN_NATIVE__.getVersion()}; } catch (e) { return {err: String(e)}; }");
  return version.ok && version.value.contains("ok");
}

// The main frame's loads as WebKit reports them: each main resource that
// starts to load, and each end of loading.
class MainLoads {
 public:
  explicit MainLoads(WebKitWebView* view) : view_(view) {
    ids_[0] = g_signal_connect(
        view, "resource-load-started",
        G_CALLBACK(+[](WebKitWebView* v, WebKitWebResource* resource, WebKitURIRequest* request, gpointer d) {
          if (webkit_web_view_get_main_resource(v) == resource)
            static_cast<MainLoads*>(d)->events_.push_back(webkit_uri_request_get_uri(request));
        }),
        this);
    ids_[1] = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                 if (e == WEBKIT_LOAD_FINISHED) static_cast<MainLoads*>(d)->events_.push_back("");
                               }),
                               this);
  }
  ~MainLoads() {
    for (gulong id : ids_) g_signal_handler_disconnect(view_, id);
  }
  MainLoads(const MainLoads&) = delete;
  MainLoads& operator=(const MainLoads&) = delete;
  // Whether a main resource of `address` started to load and loading then ended.
  bool started_and_ended(const std::string& address) const {
    bool seen = false;
    for (const auto& uri : events_) {
      if (uri == address) seen = true;
      if (seen && uri.empty()) return true;
    }
    return false;
  }

 private:
  WebKitWebView* view_;
  gulong ids_[2] = {};
  std::vector<std::string> events_;
};

// A refused address of the main frame goes to the system and the window
// never asks the refused server for it: not for a link the user activates
// with Return or a click, not for the top document's own navigation (over
// HTTPS and plain HTTP), and not for a redirect to it from an allowed
// address. The document stays, with its bridge.
TEST(RefusedAddress, IsHandedOffWithoutAnyRequestForIt) {
  if (e2e::ran_in_own_process()) return;
  e2e::PrivateDisplay display(true);
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string top = "https://" ZOVRIN_WEB_HOST "/leaving_top.html";
  h.load(top);
  h.app().get_window("main")->set_focus();

  struct Case {
    std::string name;
    std::string address;  // as handed off
  };
  const std::vector<Case> cases = {{"return", "https://evil.example/activated-return"},
                                   {"click", "https://evil.example/activated-click"},
                                   {"assign", "https://evil.example/assigned"},
                                   {"assign-plain", "http://evil.example/assigned-plain"},
                                   {"redirect", "https://evil.example/redirected"}};
  std::vector<std::string> expected;
  int mark = 0;
  std::size_t connections = 0;
  for (const auto& c : cases) {
    const bool by_user = c.name == "return" || c.name == "click";
    if (by_user) {
      ASSERT_TRUE(h.call("const a = document.getElementById('out'); a.href = " + Json(c.address).dump() +
                         "; a.focus(); return document.activeElement === a;")
                      .value == true);
      const auto over_link = on_screen(h.view(), 75, 75);
      if (c.name == "return")
        press_return(over_link);
      else
        click_at(over_link);
    } else {
      ASSERT_TRUE(h.call("window.step = " + Json(c.name).dump() + "; return 1;").ok);
    }
    expected.push_back(c.address);
    ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= expected.size(); }, 20)) << c.name;
    EXPECT_EQ(opened.calls().back(), c.address) << c.name;
    ASSERT_TRUE(server_caught_up(h, ++mark)) << c.name;
    EXPECT_EQ(requests_for(h, "evil.example"), std::vector<std::string>{}) << c.name;
    // WebKit opens a connection to the host of a link as the user
    // activates it, before anything is decided; it sends nothing on it.
    // The page's own navigations open none.
    if (by_user)
      connections = requests_for(h, "evil.example", true).size();
    else
      EXPECT_EQ(requests_for(h, "evil.example", true).size(), connections) << c.name;
    ASSERT_TRUE(h.run_until([&] { return !webkit_web_view_is_loading(h.view()); }, 20)) << c.name;
    EXPECT_EQ(h.call("return location.href;").value, top) << c.name;
    EXPECT_TRUE(bridge_answers(h)) << c.name;
  }
  EXPECT_EQ(opened.calls(), expected);
}

// A redirect to data: that WebKit refuses by itself after it has put an
// empty document in place, when the history holds no entry of the document
// the window showed: the page replaced its own entry (location.replace), or
// left while it was still loading. The address goes to the system once and
// the window comes back to that document, with its bridge.
TEST(RefusedDataRedirect, ComesBackToTheDocumentWhateverTheHistoryHolds) {
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());

  const std::string replacing = "https://" ZOVRIN_WEB_HOST "/leaving_top.html";
  h.load(replacing);
  ASSERT_TRUE(h.call("window.step = 'replace'; return 1;").ok);
  ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= 1; }, 20));
  ASSERT_TRUE(h.run_until(
      [&] {
        return !webkit_web_view_is_loading(h.view()) && h.call("return location.href;").value == replacing &&
               h.call("return typeof window.step;").value == "object";
      },
      20))
      << h.call("return location.href;").value.dump();
  EXPECT_TRUE(bridge_answers(h));

  const std::string leaving = "https://" ZOVRIN_WEB_HOST "/away_during_load.html";
  webkit_web_view_load_uri(h.view(), leaving.c_str());
  ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= 2; }, 20));
  ASSERT_TRUE(h.run_until(
      [&] {
        return !webkit_web_view_is_loading(h.view()) && h.call("return location.href;").value == leaving &&
               h.call("return sessionStorage.getItem('left');").value == "1";
      },
      20))
      << h.call("return location.href;").value.dump();
  EXPECT_TRUE(bridge_answers(h));
  EXPECT_EQ(opened.calls(),
            (std::vector<std::string>{"data:text/html,<p>replaced</p>", "data:text/html,<p>during load</p>"}));
}

// One click of the user in a frame of another origin whose handler opens
// ten windows, clicks ten target=_blank links and sends the top document
// to ten mailto: addresses, and does it again from a timer 600 ms later:
// one address reaches the system. The top document's own window.open
// afterwards is handed off as before, the mark after which the log is
// read.
TEST(UserAction, InAFrameHandsOneAddressOff) {
  if (e2e::ran_in_own_process()) return;
  e2e::PrivateDisplay display(false);
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string top = "https://" ZOVRIN_WEB_HOST "/gesture_top.html?frame=" ZOVRIN_SECOND_HOST;
  h.load(top);
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.ready;").value == true; }, 30));
  MainLoads loads(h.view());
  click_at(on_screen(h.view(), 75, 75));
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.timerDone;").value == true; }, 20));
  // The timer's navigation of the top has been decided: handed off, or let
  // go on to fail in the window.
  ASSERT_TRUE(h.run_until(
      [&] {
        const auto calls = opened.calls();
        return loads.started_and_ended("mailto:timer@example.com") ||
               std::find(calls.begin(), calls.end(), "mailto:timer@example.com") != calls.end();
      },
      20));
  ASSERT_EQ(opened.calls().size(), 1u) << testing::PrintToString(opened.calls());
  const std::string first = opened.calls().front();

  ASSERT_TRUE(h.call("window.open('mailto:mark@example.com'); return 1;").ok);
  ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= 2; }, 20));
  EXPECT_EQ(opened.calls(), (std::vector<std::string>{first, "mailto:mark@example.com"}));
  EXPECT_EQ(h.call("return location.href;").value, top);
  EXPECT_TRUE(bridge_answers(h));
}

}  // namespace
