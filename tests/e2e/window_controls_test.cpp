// What brings the window back or hides it: a later launch of the real
// program (with its deep links), the toggle shortcut, the menu's
// Preferences and the tray icon's clicks and menu. Runs alone: it holds the
// product's name on the session bus and a key grab on the display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include "harness.hpp"
#include "shell/menu.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

// The page keeps every auth callback result in window.auth and every deep-link path in
// window.paths, so the tests can read back what each launch delivered.
const char* page =
    "<!DOCTYPE html><html><body><script>"
    "window.auth = []; window.paths = [];"
    "window.__ZOVRIN_AUTH_CALLBACK__ = (r) => auth.push(r);"
    "__ZOVRIN_NATIVE__.onDeepLink((p) => paths.push(p));"
    "</script></body></html>";

// Starts the real program with `address` while this process keeps its loop
// turning: its exit status (it must hand the launch over and end).
int launch_later(Harness& h, const std::string& address) {
  std::vector<std::string> argv{ZOVRIN_EXE};
  // An empty address starts the program with no argument beyond its own path, as a plain relaunch.
  if (!address.empty()) argv.push_back(address);
  return e2e::run_tool(h, argv, nullptr, false).status;
}

bool visible(Harness& h) { return h.app().get_window("main")->is_visible(); }

TEST(Launches, ALaterLaunchShowsTheWindowAndHandsOverItsDeepLinks) {
  Harness h({{{"/page.html", page}}, false, {}, {}, {}, true});
  h.load(e2e::local_url("/page.html"));
  // The predicate is never true, so this only turns the loop for 0.3 s.
  h.run_until([] { return false; }, 0.3);  // the page's listener is registered

  // A close request hides the window; it is not destroyed.
  gtk_window_close(h.app().get_window("main")->gtk_window());
  ASSERT_TRUE(h.run_until([&] { return !visible(h); }));
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(h.app().get_window("main")->skips_taskbar());

  // An exit status of 0 means the second instance handed its launch to this process and ended; the
  // window must then be shown and back in the taskbar.
  ASSERT_EQ(launch_later(h, ""), 0);
  EXPECT_TRUE(visible(h));
  EXPECT_FALSE(h.app().get_window("main")->skips_taskbar());
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});

  // The address holds a quote, a closing script tag and percent escapes; it must arrive as the
  // same text and never run as script.
  const std::string hostile = "zovrin://x/a\"b</script>%E2%80%A8";
  for (const std::string& address :
       {std::string("zovrin://auth?token=abc"), std::string("zovrin://settings/profile?tab=2#top"), hostile}) {
    // Hiding before each launch makes each launch prove on its own that it shows the window.
    h.app().get_window("main")->hide();
    ASSERT_EQ(launch_later(h, address), 0) << address;
    h.run_until([] { return false; }, 0.3);
    EXPECT_TRUE(visible(h)) << address;
  }
  // pwned is true only while window.pwned stayed undefined, so nothing in the hostile address ran.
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
  // The key press goes through the X server, so it reaches the program only through its own key
  // grab.
  auto press = [&] { e2e::run_shell(h, "xdotool key super+shift+k"); };
  press();
  ASSERT_TRUE(h.run_until([&] { return !visible(h); }));
  press();
  ASSERT_TRUE(h.run_until([&] { return visible(h); }));
  EXPECT_FALSE(h.app().get_window("main")->skips_taskbar());
}

}  // namespace

namespace {

// Builds a gdbus call that activates the action "menu-item" with one variant string, the item's
// id, and empty platform data.
std::string activate_action(const std::string& id) {
  return "gdbus call --session --dest com.zovrin.app --object-path /com/zovrin/app "
         "--method org.gtk.Actions.Activate menu-item \"[<'" +
         id + "'>]\" '{}'";
}

TEST(Menus, PreferencesShowsTheWindowThenNavigatesAndReportOpensTheMailLink) {
  Harness h({{{"/page.html", page}}, false, {}, {}, {}, true});
  h.load(e2e::local_url("/page.html"));
  h.call("window.nav = []; addEventListener('zovrin:navigate', e => nav.push(e.detail)); return 1;");
  h.app().get_window("main")->hide();
  e2e::run_shell(h, activate_action("prefs"));
  // A non-empty nav means the navigate event fired; the window must already be visible by then.
  ASSERT_TRUE(h.run_until([&] { return !h.call("return window.nav;").value.empty(); }));
  EXPECT_TRUE(visible(h));
  EXPECT_EQ(h.call("return window.nav;").value, Json::array({{{"path", "/dashboard/profile"}}}));

  e2e::run_shell(h, activate_action("report_ai"));
  const std::string record = h.temp_dir() + "/record";
  // The record is read until it exists; it then holds the opener's name and its arguments.
  ASSERT_TRUE(h.run_until([&] { return e2e::read_record(record).has_value(); }));
  EXPECT_THAT(*e2e::read_record(record),
              ::testing::ElementsAre("xdg-open",
                                     "mailto:" ZOVRIN_REPORT_CONTACT "?subject=Report%20Inappropriate%20AI%20Content"));
}

// A system tray for the test's display, gone with the test.
struct TrayHost {
  // The subshell with exec and & leaves trayer running in the background, so std::system returns
  // at once; its output is discarded.
  TrayHost() { (void)std::system("(exec trayer --edge bottom --height 32 >/dev/null 2>&1 </dev/null &)"); }
  // pkill -x matches the exact process name, so it ends every trayer on the machine.
  ~TrayHost() { (void)std::system("pkill -x trayer"); }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
};

TEST(Tray, LeftClickShowsTheWindowRightClickOpensTheMenuOnly) {
  Harness h({{{"/page.html", page}}, false, {}, {}, {}, true});
  h.load(e2e::local_url("/page.html"));
  TrayHost host;
  auto tray = h.app().state<shell::Tray>();
  std::optional<std::array<int, 4>> where;
  // The assignment inside the predicate keeps the last geometry read; 20 s is allowed for the icon
  // to embed.
  ASSERT_TRUE(h.run_until([&] { return (where = tray->geometry("tray-1")).has_value(); }, 20)) << "icon never embedded";
  h.run_until([] { return false; }, 0.5);  // the tray lays the icon out
  where = tray->geometry("tray-1");
  // Aims at the icon's centre: geometry {100, 740, 32, 32} gives "116 756".
  const std::string at =
      std::to_string((*where)[0] + (*where)[2] / 2) + " " + std::to_string((*where)[1] + (*where)[3] / 2);

  h.app().get_window("main")->hide();
  // As a user would, click again when the first click came too early.
  bool opened = false;
  // Up to five right-clicks, each given 2 s to open the menu.
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    e2e::run_shell(h, "xdotool mousemove " + at + " click 3");
    opened = h.run_until([&] { return tray->menu_open("tray-1"); }, 2);
  }
  ASSERT_TRUE(opened);
  EXPECT_FALSE(visible(h));
  e2e::run_shell(h, "xdotool key Escape");
  // The result is not asserted; the window is still expected hidden afterwards.
  h.run_until([&] { return !tray->menu_open("tray-1"); });
  EXPECT_FALSE(visible(h));
  e2e::run_shell(h, "xdotool mousemove " + at + " click 1");
  EXPECT_TRUE(h.run_until([&] { return visible(h); }));
}

TEST(Tray, MenuTextsAndTheLaunchAtLoginTick) {
  Harness h({{{"/page.html", page}}, false, {}, {}, {}, true});
  auto tray = h.app().state<shell::Tray>();
  using Row = std::pair<std::string, bool>;
  auto expected = [](const char* login) {
    // The flag is false only for the version row.
    return std::vector<Row>{{"Open Zovrin", true},
                            {"Check for Updates", true},
                            {login, true},
                            {"Report Inappropriate AI Content\u2026", true},
                            {"Version 1.2.23", false},
                            {"Quit Zovrin", true}};
  };
  EXPECT_EQ(tray->menu_texts("tray-1"), expected("Launch at Login"));
  // Each event flips the tick; the first also creates the autostart directory under the temp dir.
  h.app().emit_menu_event("launch_at_login");
  EXPECT_EQ(tray->menu_texts("tray-1"), expected("Launch at Login \u2713"));
  EXPECT_TRUE(std::filesystem::exists(h.temp_dir() + "/.config/autostart"));
  h.app().emit_menu_event("launch_at_login");
  EXPECT_EQ(tray->menu_texts("tray-1"), expected("Launch at Login"));
  // The version line and unknown ids do nothing.
  h.app().emit_menu_event("version");
  // Neither this id nor "version" changes the window list.
  h.app().emit_menu_event("Quit");
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
  // The tray's report item must open the same mail link as the application menu's.
  h.app().emit_menu_event("tray_report_ai");
  const std::string record = h.temp_dir() + "/record";
  ASSERT_TRUE(h.run_until([&] { return e2e::read_record(record).has_value(); }));
  EXPECT_THAT(*e2e::read_record(record),
              ::testing::ElementsAre("xdg-open",
                                     "mailto:" ZOVRIN_REPORT_CONTACT "?subject=Report%20Inappropriate%20AI%20Content"));
}

}  // namespace
