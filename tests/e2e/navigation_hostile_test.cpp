// The navigation policy of window main against frames of another origin in
// an admitted page: real pages on real origins (the test proxy and its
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
#include "support/desktop_session.hpp"

// Last: Xlib defines macros (None, Bool) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using e2e::Harness;
using e2e::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Puts an xdg-open first on PATH that appends each call's argument to a log,
// one line per call, so that a second call for one address shows.
class OpenerLog {
 public:
  explicit OpenerLog(const std::string& dir) : log_(dir + "/opened.log") {
    const std::string bin = dir + "/opener";
    mkdir(bin.c_str(), 0755);
    const std::string script = bin + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log_ << "'\n";
    chmod(script.c_str(), 0755);
    setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::string log_;
};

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

  const std::vector<std::pair<std::string, std::string>> steps = {
      {"open", "https://evil.example/top-open"},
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

// Where a point of the webview is on the screen.
struct ScreenPoint {
  int x, y;
};
ScreenPoint on_screen(WebKitWebView* view, int x, int y) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  int in_window_x = 0, in_window_y = 0, origin_x = 0, origin_y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), toplevel, x, y, &in_window_x, &in_window_y);
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  return {origin_x + in_window_x, origin_y + in_window_y};
}

// A click of the first button at a point of the screen, through the X
// server's input (XTest): to WebKit it is the user's.
void click_at(Display* display, ScreenPoint p) {
  XTestFakeMotionEvent(display, -1, p.x, p.y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

// The user clicks, inside a frame of another origin, a link to another
// application's scheme, a form's submit button, a button that opens a window
// and a target=_blank link: each address reaches the system once. A main
// frame hand-off at the end is the mark after which no other call may have
// come. On an X server of its own, so that no other test's window is
// under the pointer.
TEST(HostileFrame, AClickOfTheUserInTheFrameHandsTheAddressOffOnce) {
  e2e::PrivateDisplay display(false);
  Harness h({{}, true, {}});
  OpenerLog opened(h.temp_dir());
  const std::string top = page_on_web_host("click_top.html");
  h.load(top);
  ASSERT_TRUE(h.run_until([&] { return h.call("return window.ready;").value == true; }, 30));
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);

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
    click_at(x, on_screen(h.view(), c.left + 75, 75));
    expected.push_back(c.address);
    ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= expected.size(); }, 20)) << c.address;
    EXPECT_EQ(opened.calls().back(), c.address);
  }
  XCloseDisplay(x);
  ASSERT_TRUE(h.call("location.href = 'mailto:mark@example.com'; return 1;").ok);
  expected.push_back("mailto:mark@example.com");
  ASSERT_TRUE(h.run_until([&] { return opened.calls().size() >= expected.size(); }, 20));
  EXPECT_EQ(opened.calls(), expected);
  EXPECT_EQ(h.call("return location.href;").value, top);
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
}

}  // namespace
