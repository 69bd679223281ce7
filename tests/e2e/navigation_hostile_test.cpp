// The navigation policy of window main against frames in an admitted page
// (of another origin, sandboxed, or of the top's own origin) and against
// redirects: real pages on real origins (the test proxy and its
// certificate), the real policy, and a stand-in xdg-open on PATH that logs
// every address it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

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
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::string page_on_web_host(const std::string& page) {
  return "https://" ZOVRIN_WEB_HOST "/" + page + "?frame=" ZOVRIN_SECOND_HOST;
}

// Without any user action, frames of another origin try every way to the
// system: their own navigation to another application's scheme, a script's
// click on such a link, a form post and a form get to another host, window
// opens of a scheme and of a web address, and a script's click on a
// target=_blank link. None may reach the system. The top document's own
// steps, also without a gesture, are handed off as before; the last of them
// is the mark after which the log is read.
TEST(HostileFrame, WithoutTheUserNothingReachesTheSystemWhileTheTopDocumentStillHandsOff) {
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string top = page_on_web_host("hostile_top.html");
  h.load(top);
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.done.length;").value == 7; }, 30))
      << h.call("return window.done;").value.dump();

  const std::vector<std::pair<std::string, std::string>> steps = {{"open", "https://evil.example/top-open"},
                                                                  {"post", "https://evil.example/top-post"},
                                                                  {"get", "https://evil.example/top-get?a=b"},
                                                                  {"nav", "zz-scheme:top-nav"}};
  std::vector<std::string> expected;
  for (const auto& [step, address] : steps) {
    ASSERT_TRUE(h.call("window.step = " + Json(step).dump() + "; return 1;").ok);
    expected.push_back(address);
    ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= expected.size(); }, 20)) << step;
    EXPECT_EQ(opened.calls().back(), address) << step;
  }
  EXPECT_EQ(opened.calls(), expected);
  EXPECT_EQ(h.call("return location.href;").value, top);
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
}

// The user clicks, inside a frame of another origin, a link to another
// application's scheme, a form's submit button, a button that opens a window
// and a target=_blank link: each address reaches the system once. The top
// document's own window.open at the end is the mark after which no other
// call may have come (each click has been used for its hand-off, and the
// frame the user clicked may navigate the top: a navigation of the top
// without a new action of the user's is nobody's to hand off). On an X
// server of its own, so that no other test's window is under the pointer.
TEST(HostileFrame, AClickOfTheUserInTheFrameHandsTheAddressOffOnce) {
  if (e2e::ran_in_own_process()) return;
  e2e::PrivateDisplay display(false);
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string top = page_on_web_host("click_top.html");
  h.load(top);
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.ready;").value == true; }, 30));
  struct Case {
    int left;  // of the target in the frame, which sits at the page's top left
    std::string address;
  };
  const std::vector<Case> cases = {{0, "zz-scheme:clicked-link"},
                                   {150, "https://evil.example/clicked-post"},
                                   {300, "zz-scheme:clicked-open"},
                                   {450, "https://evil.example/clicked-blank"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    click_at(on_screen(h.view(), c.left + 75, 75));
    expected.push_back(c.address);
    ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= expected.size(); }, 20)) << c.address;
    EXPECT_EQ(opened.calls().back(), c.address);
  }
  ASSERT_TRUE(h.call("window.open('mailto:mark@example.com'); return 1;").ok);
  expected.push_back("mailto:mark@example.com");
  ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= expected.size(); }, 20));
  EXPECT_EQ(opened.calls(), expected);
  EXPECT_EQ(h.call("return location.href;").value, top);
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
}

// The main frame's loads as WebKit reports them: the address of each main
// resource it starts to load, each commit, and each end of loading.
class MainLoads {
 public:
  enum Kind { started, committed, ended };

  explicit MainLoads(WebKitWebView* view) : view_(view) {
    ids_[0] = g_signal_connect(
        view, "resource-load-started",
        G_CALLBACK(+[](WebKitWebView* v, WebKitWebResource* resource, WebKitURIRequest* request, gpointer d) {
          if (webkit_web_view_get_main_resource(v) == resource)
            static_cast<MainLoads*>(d)->events_.push_back({started, webkit_uri_request_get_uri(request)});
        }),
        this);
    ids_[1] = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                                 const char* uri = webkit_web_view_get_uri(v);
                                 if (e == WEBKIT_LOAD_COMMITTED)
                                   static_cast<MainLoads*>(d)->events_.push_back({committed, uri ? uri : ""});
                                 if (e == WEBKIT_LOAD_FINISHED)
                                   static_cast<MainLoads*>(d)->events_.push_back({ended, ""});
                               }),
                               this);
  }
  ~MainLoads() {
    for (gulong id : ids_) g_signal_handler_disconnect(view_, id);
  }
  MainLoads(const MainLoads&) = delete;
  MainLoads& operator=(const MainLoads&) = delete;

  std::size_t mark() const { return events_.size(); }
  // Whether, since `from`, a main resource of `address` (with or without
  // its fragment) started to load and loading then ended.
  bool started_and_ended(std::size_t from, const std::string& address) const {
    const std::string without_fragment = address.substr(0, address.find('#'));
    bool seen = false;
    for (std::size_t i = from; i < events_.size(); ++i) {
      const auto& [kind, uri] = events_[i];
      if (kind == started && (uri == address || uri == without_fragment)) seen = true;
      if (seen && kind == ended) return true;
    }
    return false;
  }
  std::vector<std::string> commits() const {
    std::vector<std::string> out;
    for (const auto& [kind, uri] : events_)
      if (kind == committed) out.push_back(uri);
    return out;
  }

 private:
  WebKitWebView* view_;
  gulong ids_[2] = {};
  std::vector<std::pair<Kind, std::string>> events_;
};

// The user clicks once into a frame of another origin: a button that
// stays, or a link to the frame's next document. From then on WebKit lets
// that frame navigate the top document, whatever document it shows. Long
// after, with no gesture (the page's timer asks it by message), the frame
// sends the top document to another application's scheme, another web
// host, an smb: share, and an address of the top's own host that
// redirects to another scheme, each twice. None reaches the system and the
// document stays; the user's own step after each page is the mark after
// which the log is read.
TEST(HostileFrame, AFrameTheUserClickedOnceHandsNothingOffLater) {
  if (e2e::ran_in_own_process()) return;
  e2e::PrivateDisplay display(false);
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string redirecting = "https://" ZOVRIN_WEB_HOST "/redirect?to=zz-scheme%3Aredirected";
  const std::vector<std::string> addresses = {"zz-scheme:later", "https://evil.example/later#part",
                                              "smb://evil.example/share", redirecting};
  std::vector<std::string> marks;
  for (const std::string kind : {"stays", "moves"}) {
    const std::string top = page_on_web_host("activated_top.html") + "&kind=" + kind;
    h.load(top);
    ASSERT_TRUE(h.run_until([&] { return h.call("return window.ready;").value == true; }, 30)) << kind;
    click_at(on_screen(h.view(), 150, 75));
    ASSERT_TRUE(h.run_until([&] { return h.call("return window.played;").value == true; }, 20)) << kind;

    MainLoads loads(h.view());
    for (int round = 0; round < 2; ++round)
      for (const auto& address : addresses) {
        const auto from = loads.mark();
        ASSERT_TRUE(h.call("window.step = " + Json(address).dump() + "; return 1;").ok);
        ASSERT_TRUE(h.run_until([&] { return loads.started_and_ended(from, address); }, 20)) << kind << " " << address;
        EXPECT_EQ(h.call("return location.href;").value, top) << kind << " " << address;
      }
    marks.push_back("mailto:" + kind + "@example.com");
    ASSERT_TRUE(h.call("location.href = " + Json(marks.back()).dump() + "; return 1;").ok);
    ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= marks.size(); }, 20)) << kind;
    EXPECT_EQ(opened.calls(), marks) << kind;
    EXPECT_EQ(h.call("return location.href;").value, top) << kind;
  }
}

// The same frame, long after the click, sends the top document to an
// address the window may show (the sign-in host): it goes there as before,
// with nothing handed to the system.
TEST(HostileFrame, AFrameTheUserClickedOnceStillGoesWhereTheWindowMayGo) {
  if (e2e::ran_in_own_process()) return;
  e2e::PrivateDisplay display(false);
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string top = page_on_web_host("activated_top.html") + "&kind=stays";
  h.load(top);
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.ready;").value == true; }, 30));
  click_at(on_screen(h.view(), 150, 75));
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.played;").value == true; }, 20));
  const std::string signin = "https://" ZOVRIN_SIGNIN_HOST "/index.html";
  ASSERT_TRUE(h.call("window.step = " + Json(signin).dump() + "; return 1;").ok);
  ASSERT_TRUE(h.run_until([&] { return h.call("return location.href;").value == signin; }, 20));
  EXPECT_TRUE(opened.calls().empty());
}

// Frames whose requests look like the top document's own, all without the
// user: sandboxed srcdoc documents (opaque origin, the top's address as
// referrer), a document of the top's origin sandboxed by its
// Content-Security-Policy, and one of the top's origin loaded without a
// referrer. Their own window.open calls and target=_blank clicks open
// nothing, and the srcdoc frame allowed to navigate the top sends it
// nowhere; the same-origin frame's call of the top document's own
// window.open is the top's request and is handed off, as is the top's own
// window.open, the mark.
TEST(HostileFrame, FramesThatPassForTheTopDocumentOpenNothingWithoutTheUser) {
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  MainLoads loads(h.view());
  const std::string top = "https://" ZOVRIN_WEB_HOST "/sandboxed_top.html";
  h.load(top);
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.done.length;").value == 4; }, 30))
      << h.call("return window.done;").value.dump();
  ASSERT_TRUE(h.run_until([&] { return loads.started_and_ended(0, "zz-scheme:top-navigating"); }, 20));
  ASSERT_TRUE(h.run_until([&] { return !opened.calls().empty(); }, 20));
  EXPECT_THAT(opened.calls(), ElementsAre("https://evil.example/through-the-top"));

  ASSERT_TRUE(h.call("window.step = 'https://evil.example/top-open'; return 1;").ok);
  ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= 2; }, 20));
  EXPECT_THAT(opened.calls(), ElementsAre("https://evil.example/through-the-top", "https://evil.example/top-open"));
  EXPECT_EQ(h.call("return location.href;").value, top);
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
}

// A redirect of the top document's own navigation to an address the policy
// refuses, whatever its scheme (WebKit itself refuses data: and blob:, and
// for data: first puts an empty document in place): the address goes to the
// system, and the window stays on, or comes back to, the document it
// showed, whose page calls are still answered. No document is ever
// committed under the refused address (WebKit's error page would be one).
TEST(RefusedRedirect, LeavesTheDocumentAndHandsTheAddressOff) {
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string top = "https://" ZOVRIN_WEB_HOST "/index.html";
  h.load(top);
  MainLoads loads(h.view());
  const std::vector<std::string> targets = {"data:text/html,<p>replaced</p>", "zz-scheme:redirected",
                                            "https://evil.example/redirected",
                                            "blob:https://" ZOVRIN_WEB_HOST "/0e0c6bd1-9d6b-4c5e-9a43-3c3c1d1a1b1b"};
  std::vector<std::string> expected;
  for (const auto& target : targets) {
    ASSERT_TRUE(
        h.call("location.href = '/redirect?to=' + encodeURIComponent(" + Json(target).dump() + "); return 1;").ok);
    expected.push_back(target);
    ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= expected.size(); }, 20)) << target;
    ASSERT_TRUE(h.run_until(
        [&] { return !webkit_web_view_is_loading(h.view()) && h.app().get_window("main")->committed_url() == top; },
        20))
        << target;
    EXPECT_EQ(h.call("return location.href;").value, top) << target;
    auto version = h.call("try { return {ok: await __ZOVRIN_NATIVE__.getVersion()}; } catch (e) { return {err: e}; }");
    EXPECT_TRUE(version.ok && version.value.contains("ok")) << target << ": " << version.value.dump();
  }
  EXPECT_EQ(opened.calls(), expected);
  for (const auto& committed : loads.commits()) {
    EXPECT_FALSE(committed.starts_with("data:")) << committed;
    EXPECT_FALSE(committed.starts_with("blob:")) << committed;
  }
}

}  // namespace
