// Window visibility, later launches, deep links and the toggle shortcut,
// with the real program started as the later launch. Runs alone: it holds
// the product's name on the session bus and a key grab on the display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "harness.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

const char* page =
    "<!DOCTYPE html><html><body><script>"
    "window.auth = []; window.paths = [];"
    "window.__ZOVRIN_AUTH_CALLBACK__ = (r) => auth.push(r);"
    "__ZOVRIN_NATIVE__.onDeepLink((p) => paths.push(p));"
    "</script></body></html>";

struct Launch {
  std::atomic<bool> done{false};
  int status = -1;
};

// Starts the real program with `address` while this process keeps its loop
// turning; the program must hand the launch over and end.
void launch_later(Launch& launch, const std::string& address) {
  std::thread([&launch, address] {
    std::string command = std::string("'") + ZOVRIN_EXE + "' " + (address.empty() ? "" : "'" + address + "'");
    int raw = std::system(command.c_str());
    launch.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    launch.done = true;
  }).detach();
}

bool visible(Harness& h) { return h.app().get_window("main")->is_visible(); }

TEST(Launches, ALaterLaunchShowsTheWindowAndHandsOverItsDeepLinks) {
  Harness h({{{"/page.html", page}}, false, {}, {}, {}, true});
  h.load(e2e::local_url("/page.html"));
  h.run_until([] { return false; }, 0.3);  // the page's listener is registered

  // A close request hides the window; it is not destroyed.
  gtk_window_close(h.app().get_window("main")->gtk_window());
  ASSERT_TRUE(h.run_until([&] { return !visible(h); }));
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(h.app().get_window("main")->skips_taskbar());

  Launch plain;
  launch_later(plain, "");
  ASSERT_TRUE(h.run_until([&] { return plain.done.load(); }, 30));
  EXPECT_EQ(plain.status, 0);
  EXPECT_TRUE(visible(h));
  EXPECT_FALSE(h.app().get_window("main")->skips_taskbar());
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});

  const std::string hostile = "zovrin://x/a\"b</script>%E2%80%A8";
  for (const std::string address : {std::string("zovrin://auth?token=abc"),
                                    std::string("zovrin://settings/profile?tab=2#top"), hostile}) {
    h.app().get_window("main")->hide();
    Launch link;
    launch_later(link, address);
    ASSERT_TRUE(h.run_until([&] { return link.done.load(); }, 30)) << address;
    EXPECT_EQ(link.status, 0);
    h.run_until([] { return false; }, 0.3);
    EXPECT_TRUE(visible(h)) << address;
  }
  auto r = h.call("return {auth, paths, pwned: window.pwned === undefined};");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"auth", Json::array({{{"token", "abc"}}})},
                           {"paths", Json::array({"/settings/profile", "/x/a\"b</script>%E2%80%A8"})},
                           {"pwned", true}}));
}

TEST(Launches, TheShortcutHidesAndShowsTheWindow) {
  Harness h({{{"/page.html", page}}, false, {}, {}, {}, true});
  h.load(e2e::local_url("/page.html"));
  ASSERT_TRUE(visible(h));
  auto press = [&] {
    std::atomic<bool> done{false};
    std::thread([&done] {
      (void)std::system("xdotool key super+shift+k");
      done = true;
    }).detach();
    h.run_until([&] { return done.load(); });
  };
  press();
  ASSERT_TRUE(h.run_until([&] { return !visible(h); }));
  press();
  ASSERT_TRUE(h.run_until([&] { return visible(h); }));
  EXPECT_FALSE(h.app().get_window("main")->skips_taskbar());
}

}  // namespace
