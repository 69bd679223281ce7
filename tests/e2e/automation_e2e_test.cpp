// The automation commands from a page in a real window, through the access
// table and the dispatcher, acting on real X clients (our GTK fixture
// program) under a window manager on an X server of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// After the test framework: the X11 headers define macros such as None.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "harness.hpp"
#include "support/desktop_session.hpp"

using e2e::Harness;
using e2e::Json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

const char* plain_page = "<!DOCTYPE html><html><body><p>local</p></body></html>";

e2e::Options local_only() { return {{{"/page.html", plain_page}}, false, {}}; }

// The page's answer: {"ok": the value} or {"err": the rejection text}.
Json page(Harness& h, const std::string& expression) {
  auto r = h.call("try { return {ok: await (" + expression + ")}; } catch (e) { return {err: String(e)}; }");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}
Json ok(const Json& value) { return Json{{"ok", value}}; }

std::string js(const std::string& text) { return Json(text).dump(); }

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned long active_window() {
  const std::string out = e2e::run_now("xprop -root _NET_ACTIVE_WINDOW");
  const auto hex = out.find("0x");
  return hex == std::string::npos ? 0 : std::stoul(out.substr(hex), nullptr, 16);
}

// As the user would: the key pressed and released, which locks it.
void press_caps_lock() {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const KeyCode caps = XKeysymToKeycode(x, XK_Caps_Lock);
  XTestFakeKeyEvent(x, caps, True, CurrentTime);
  XTestFakeKeyEvent(x, caps, False, CurrentTime);
  XSync(x, False);
  XCloseDisplay(x);
}

// The desktop: an X server with a window manager, desktop entries for three
// fixture applications in a data folder of the test's own, and a place for
// what the fixtures' text views hold.
class Desktop {
 public:
  Desktop() : display_(true), dir_(temp_.path()) {
    fs::create_directories(dir_ / "share/applications");
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      std::ofstream(dir_ / "share/applications" / (std::string("fixture-") + name + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=Fixture " << name << "\nExec=" << DESKTOP_FIXTURE << " --class "
          << name << " --title \"" << name << " window ✓\" --out " << text_file(name).string()
          << "\nStartupWMClass=" << name << "\n";
    }
    ::setenv("XDG_DATA_HOME", (dir_ / "share").c_str(), 1);
    // Of the system's data, the MIME database alone: without it no image
    // is recognised, not even the icons of the window's title bar.
    fs::create_directories(dir_ / "system");
    const char* system = std::getenv("XDG_DATA_DIRS");
    std::stringstream dirs(system && *system ? system : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (fs::exists(fs::path(dir) / "mime/mime.cache")) {
        fs::create_directory_symlink(fs::path(dir) / "mime", dir_ / "system/mime");
        break;
      }
    ::setenv("XDG_DATA_DIRS", (dir_ / "system").c_str(), 1);
  }
  fs::path text_file(const std::string& name) const { return dir_ / (name + ".txt"); }

  // Starts fixture `name` and waits until its window is the active one.
  unsigned long start(Harness& h, const std::string& name) {
    auto& child = fixtures_.emplace_back(std::make_unique<e2e::Child>());
    const std::string id = child->start(
        {DESKTOP_FIXTURE, "--class", name, "--title", name + " window ✓", "--out", text_file(name).string()}, true);
    const unsigned long xid = std::stoul(id);
    EXPECT_TRUE(h.run_until([&] { return active_window() == xid; })) << name << " never became active";
    return xid;
  }

 private:
  e2e::PrivateDisplay display_;
  e2e::TempDir temp_;
  fs::path dir_;
  std::vector<std::unique_ptr<e2e::Child>> fixtures_;
};

TEST(AutomationCommands, TypedTextArrivesExactlyInTheFocusedApplication) {
  if (e2e::ran_in_own_process()) return;
  Desktop desktop;
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  desktop.start(h, "Alpha");
  const std::vector<std::string> texts = {
      "Hello, World! 123 ~`!@#$%^&*()_+-=[]{}|;:,.<>/?",
      "quotes \"double\" 'single' and back\\slash \\\" \\\\",
      "accents àéîõü ß ç ñ",
      "capitals off the keymap ÀÉÎÕÜ ŒŸ",
      "emoji 😀🎉 CJK 漢字かなカナ 한국어",
      "line one\nline two\tafter a tab\n",
  };
  std::string expected;
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.typeText(" + js(text) + ")"), ok(""));
    expected += text;
    EXPECT_TRUE(h.run_until([&] { return read(desktop.text_file("Alpha")) == expected; }))
        << read(desktop.text_file("Alpha"));
  }
  // With Caps Lock on, letters still arrive in the case given.
  press_caps_lock();
  ASSERT_THAT(e2e::run_now("xset q"), HasSubstr("Caps Lock:   on"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.typeText('Caps: aBc ÀÉ é')"), ok(""));
  expected += "Caps: aBc ÀÉ é";
  EXPECT_TRUE(h.run_until([&] { return read(desktop.text_file("Alpha")) == expected; }))
      << read(desktop.text_file("Alpha"));
  EXPECT_THAT(e2e::run_now("xset q"), HasSubstr("Caps Lock:   on"));
}

TEST(AutomationCommands, PressKeyTypesWithoutModifiersAndPressesKeyCodesWithThem) {
  if (e2e::ran_in_own_process()) return;
  Desktop desktop;
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  desktop.start(h, "Alpha");
  const auto now = [&] { return read(desktop.text_file("Alpha")); };
  const auto press = [&](const std::string& key, const std::string& modifiers) {
    return page(h, "__ZOVRIN_NATIVE__.automation.pressKey(" + js(key) + ", " + modifiers + ")");
  };
  struct Step {
    std::string key, modifiers, after;
  };
  const std::vector<Step> steps = {
      {"abc", "[]", "abc"},            // the keystroke form types the text
      {"\n", "[]", "abc\n"},           // Return
      {"36", "['shift']", "abc\n\n"},  // the key-code form: Shift+Return
      {"123", "['shift']", ""},        // Shift+Left selects the last line break ...
      {"x", "[]", "abc\nx"},           // ... which typing replaces
      {"0", "['command']", ""},        // Ctrl+A selects everything ...
      {"Z", "[]", "Z"},                // ... which typing replaces
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key + " " + step.modifiers);
    EXPECT_EQ(press(step.key, step.modifiers), ok(""));
    if (!step.after.empty()) {
      EXPECT_TRUE(h.run_until([&] { return now() == step.after; })) << now();
    }
  }
  EXPECT_EQ(press("999", "['command']"),
            (Json{{"err", "unknown key code \"999\": expected a macOS virtual key code such as 36"}}));
  EXPECT_EQ(press("36", "['cmd']"),
            (Json{{"err", "unknown modifier \"cmd\": expected command, control, option or shift"}}));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.typeText('!')"), ok(""));
  EXPECT_TRUE(h.run_until([&] { return now() == "Z!"; })) << now();  // nothing else was pressed
}

TEST(AutomationCommands, WindowsAndApplicationsAsTheDesktopSeesThem) {
  if (e2e::ran_in_own_process()) return;
  Desktop desktop;
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  const unsigned long alpha = desktop.start(h, "Alpha");
  desktop.start(h, "Beta");
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.getFrontmostApp()"), ok("Fixture Beta"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.getActiveWindowTitle()"), ok("Beta window ✓"));
  const Json running = page(h, "__ZOVRIN_NATIVE__.automation.getRunningApps()");
  ASSERT_TRUE(running.contains("ok")) << running;
  EXPECT_THAT(running["ok"].get<std::string>(), EndsWith("Fixture Alpha, Fixture Beta"));

  // A running application comes to the front by its desktop entry's name.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.activateApp('Fixture Alpha')"), ok(""));
  EXPECT_TRUE(h.run_until([&] { return active_window() == alpha; }));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.getFrontmostApp()"), ok("Fixture Alpha"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.getActiveWindowTitle()"), ok("Alpha window ✓"));

  // One without a window is started from its entry and comes up in front.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.activateApp('Fixture Gamma')"), ok(""));
  EXPECT_TRUE(h.run_until(
      [&] { return page(h, "__ZOVRIN_NATIVE__.automation.getActiveWindowTitle()") == ok("Gamma window ✓"); }));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.getFrontmostApp()"), ok("Fixture Gamma"));
  e2e::run_now("pkill -f -- '--class Gamma'");

  const Json unknown = page(h, "__ZOVRIN_NATIVE__.automation.activateApp('No Such Application')");
  ASSERT_TRUE(unknown.contains("err")) << unknown;
  EXPECT_THAT(unknown["err"].get<std::string>(), HasSubstr("No Such Application"));
}

TEST(AutomationCommands, TheProbeSaysWhetherKeysCanReachTheDesktop) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  const Json granted = ok(Json{{"accessibility", true}, {"screenRecording", false}});
  const Json missing = ok(Json{{"accessibility", false}, {"screenRecording", false}});
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.checkPermissions()"), granted);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.checkPermissions()"), missing);
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.checkPermissions()"), granted);
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.checkPermissions()"), missing);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  // Linux has no settings page for the permission: nothing is opened.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.requestPermission('accessibility')"),
            ok(Json{{"granted", false}, {"needsManual", true}}));
  h.run_until([] { return false; }, 0.5);
  EXPECT_FALSE(fs::exists(h.temp_dir() + "/record"));
}

TEST(AutomationCommands, NoBrowserRunningGivesNoTab) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.automation.getBrowserTab()"), ok(""));
}

// A slow call holds neither the window nor the page's other commands, and
// automation calls answer in the order the page made them.
TEST(AutomationCommands, CallsRunInOrderOffTheMainThread) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  const std::string hang = h.temp_dir() + "/hang";
  ::setenv("FAKE_TOOL_HANG", hang.c_str(), 1);
  auto started = h.call(
      "window.__order = [];"
      "__ZOVRIN__.core.invoke('run_applescript', {script: 'delay 100'}).then(() => __order.push('script'));"
      "__ZOVRIN_NATIVE__.automation.getFrontmostApp().then(() => __order.push('frontmost'),"
      "                                                  () => __order.push('frontmost'));"
      "__ZOVRIN_NATIVE__.checkPermissions().then(() => __order.push('probe'));"
      "return true;");
  ASSERT_TRUE(started.ok) << started.error;
  ASSERT_TRUE(h.run_until([&] { return fs::exists(hang) && !read(hang).empty(); }));
  ::unsetenv("FAKE_TOOL_HANG");
  // The window answers while the script runs.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.getVersion()"), ok("1.2.23"));
  EXPECT_EQ(h.call("return __order;").value, Json::array());
  ::kill(std::stoi(read(hang)), SIGTERM);  // the script ends
  EXPECT_TRUE(h.run_until([&] { return h.call("return __order.length;").value == 3; }));
  EXPECT_EQ(h.call("return __order;").value, Json::array({"script", "frontmost", "probe"}));
}

}  // namespace
