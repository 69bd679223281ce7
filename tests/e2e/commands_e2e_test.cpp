// The permission, sign-in, window, clipboard, notification and
// launch-at-login commands from a page in a real window. Window and
// clipboard tests get an X server of their own (with a window manager where
// window state needs one), and notification tests a session bus of their
// own, so that tests running side by side cannot disturb each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// After the test framework: the X11 headers define macros such as None.
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.hpp"
#include "support/desktop_session.hpp"
#include "zovrin/config/build_settings.hpp"
#include "zovrin/visibility.hpp"

using e2e::Child;
using e2e::Harness;
using e2e::Json;
using e2e::PrivateBus;
using e2e::PrivateDisplay;
using e2e::run_now;
using e2e::run_tool;
using e2e::ToolRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

namespace {

namespace fs = std::filesystem;

const char* plain_page = "<!DOCTYPE html><html><body><p>local</p></body></html>";

e2e::Options local_only() { return {{{"/page.html", plain_page}}, false, {}}; }

// The page's answer to `expression`: {"ok": JSON text of the value} or
// {"err": rejection}. JSON.stringify shows the key order the page got.
Json page(Harness& h, const std::string& expression) {
  auto r = h.call("try { return {ok: JSON.stringify(await (" + expression + "))}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

Json ok(const std::string& json_text) { return Json{{"ok", json_text}}; }
Json err(const std::string& text) { return Json{{"err", text}}; }

// Waits, letting the main loop turn, until `done` holds.
bool eventually(Harness& h, const std::function<bool()>& done, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    h.run_until([] { return false; }, 0.05);
  }
  return true;
}

// python3-dbusmock's notification daemon, logging each call it gets.
class MockNotificationDaemon {
 public:
  explicit MockNotificationDaemon(const fs::path& log) : log_(log) {
    mock_.start({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log.string()}, false);
    for (int i = 0; i < 200; ++i) {
      if (run_now("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications")
              .find("boolean true") != std::string::npos)
        return;
      g_usleep(50000);
    }
    throw std::runtime_error("the mock notification daemon did not start");
  }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void pause() { mock_.signal(SIGSTOP); }
  void resume() { mock_.signal(SIGCONT); }

 private:
  fs::path log_;
  Child mock_;
};

std::optional<std::vector<std::string>> opened(Harness& h) {
  const std::string file = h.temp_dir() + "/record";
  eventually(
      h, [&] { return fs::exists(file); }, 5);
  return e2e::read_record(file);
}

// ---- Permissions and sign-in ----------------------------------------------

// Linux has no settings page for either permission: the page hears that the
// user must act, and nothing is handed to the opener.
TEST(PermissionCommands, RequestPermissionOpensNothingOnLinux) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.requestPermission('screen')"), ok(R"({"granted":false,"needsManual":true})"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.requestPermission('Screen')"), ok(R"({"granted":false})"));
  h.run_until([] { return false; }, 1);
  EXPECT_FALSE(fs::exists(h.temp_dir() + "/record"));
}

TEST(PermissionCommands, OpenBrowserAuthOpensTheSignInPageOrRejectsTheProvider) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.openBrowserAuth('google')"), ok("null"));
  EXPECT_THAT(opened(h), Optional(ElementsAre("xdg-open", "https://" + std::string(zovrin::config::settings::api_host) +
                                                              "/auth/desktop/google")));
  fs::remove(h.temp_dir() + "/record");
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.openBrowserAuth('Apple')"), err("Unknown provider: Apple"));
  h.run_until([] { return false; }, 1);
  EXPECT_FALSE(fs::exists(h.temp_dir() + "/record"));
}

// ---- Window ------------------------------------------------------------------

GtkWindow* main_window(Harness& h) { return h.app().get_window("main")->gtk_window(); }

std::string xid_of(GtkWindow* window) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
}

GdkWindowState state_of(GtkWindow* window) { return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window))); }

// Window main, shown and managed by the window manager.
void wait_until_managed(Harness& h) {
  ASSERT_TRUE(eventually(h, [&] {
    return run_tool(h, {"xprop", "-id", xid_of(main_window(h)), "WM_STATE"}).out.find("Normal") != std::string::npos;
  }));
}

TEST(WindowCommands, MaximizeTogglesAndMinimizeIconifies) {
  if (e2e::ran_in_own_process()) return;
  PrivateDisplay display(true);
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  wait_until_managed(h);
  GtkWindow* window = main_window(h);
  const std::string xid = xid_of(window);
  auto net_state = [&] { return run_tool(h, {"xprop", "-id", xid, "_NET_WM_STATE"}).out; };

  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.maximize()"), ok("null"));
  EXPECT_TRUE(eventually(h, [&] { return gtk_window_is_maximized(window); }));
  EXPECT_THAT(net_state(), HasSubstr("_NET_WM_STATE_MAXIMIZED_VERT"));

  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.maximize()"), ok("null"));
  EXPECT_TRUE(eventually(h, [&] { return !gtk_window_is_maximized(window); }));
  EXPECT_THAT(net_state(), Not(HasSubstr("_NET_WM_STATE_MAXIMIZED_VERT")));

  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.minimize()"), ok("null"));
  EXPECT_TRUE(eventually(h, [&] { return (state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
  EXPECT_THAT(run_tool(h, {"xprop", "-id", xid, "WM_STATE"}).out, HasSubstr("Iconic"));
  // Asked again on a minimised window: still null, still minimised.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.minimize()"), ok("null"));
  EXPECT_NE(state_of(window) & GDK_WINDOW_STATE_ICONIFIED, 0);
}

TEST(WindowCommands, HideUnmapsTheWindowAndKeepsItOutOfTheTaskbar) {
  if (e2e::ran_in_own_process()) return;
  PrivateDisplay display(true);
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  wait_until_managed(h);
  GtkWindow* window = main_window(h);
  const std::string xid = xid_of(window);
  // The program starts out of the taskbar; the regular policy brings it in.
  EXPECT_THAT(run_tool(h, {"xprop", "-id", xid, "_NET_WM_STATE"}).out, HasSubstr("SKIP_TASKBAR"));
  zovrin::set_activation_policy(h.app(), zovrin::ActivationPolicy::regular);
  ASSERT_TRUE(eventually(h, [&] {
    return run_tool(h, {"xprop", "-id", xid, "_NET_WM_STATE"}).out.find("SKIP_TASKBAR") == std::string::npos;
  }));

  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.hide()"), ok("null"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_TRUE(eventually(h, [&] {
    return run_tool(h, {"xwininfo", "-id", xid}).out.find("IsUnMapped") != std::string::npos;
  }));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));

  // Shown again by other means, it stays out of the taskbar and the pager
  // until the regular policy is set.
  h.app().get_window("main")->show();
  EXPECT_TRUE(eventually(h, [&] {
    auto state = run_tool(h, {"xprop", "-id", xid, "_NET_WM_STATE"}).out;
    return state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
           state.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
  }));
}

TEST(WindowCommands, ReloadLoadsTheDocumentAgainWithAFreshBridge) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  ASSERT_TRUE(h.call("window.__ZOVRIN_NATIVE__.__old = 1; window.__left = 1; return 1").ok);
  ASSERT_TRUE(
      h.until_loaded([&] { h.call("__ZOVRIN_NATIVE__.reload().then(v => { window.__reply = v; }); return 1"); }));
  auto r = h.call(
      "return {left: typeof window.__left, bridge: typeof __ZOVRIN_NATIVE__, old: typeof __ZOVRIN_NATIVE__.__old,"
      " url: location.href}");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(
      r.value,
      (Json{{"left", "undefined"}, {"bridge", "object"}, {"old", "undefined"}, {"url", e2e::local_url("/page.html")}}));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.getVersion()"), ok("\"1.2.23\""));
}

// ---- Clipboard ----------------------------------------------------------------

TEST(ClipboardCommands, TextCrossesBetweenThePageAndOtherPrograms) {
  if (e2e::ran_in_own_process()) return;
  PrivateDisplay display(false);
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  const std::string empty =
      "The clipboard contents were not available in the requested format or the clipboard is empty.";

  // A new display: nobody owns the clipboard.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.clipboard.read()"), err(empty));

  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.clipboard.write('h\\u00e9llo \\u2713')"), ok("null"));
  auto read = run_tool(h, {"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "héllo ✓");
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.clipboard.read()"), ok("\"héllo ✓\""));

  // Text another program owns comes back unchanged, blanks and line ends included.
  const std::string text = " from xclip\r\nline 2\n";
  EXPECT_EQ(run_tool(h, {"xclip", "-selection", "clipboard", "-i"}, &text, false).status, 0);
  EXPECT_TRUE(eventually(h, [&] { return run_tool(h, {"xclip", "-o", "-selection", "clipboard"}).out == text; }));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.clipboard.read()"), ok(Json(text).dump()));

  // Only an image on offer: no text to give.
  const std::string png_path = h.temp_dir() + "/dot.png";
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  std::ofstream(png_path, std::ios::binary) << png;
  EXPECT_EQ(run_tool(h, {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", png_path}, nullptr, false).status,
            0);
  EXPECT_TRUE(eventually(h, [&] {
    return run_tool(h, {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).out.find("image/png") !=
           std::string::npos;
  }));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.clipboard.read()"), err(empty));

  // The empty text is written like any other.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.clipboard.write('')"), ok("null"));
  auto cleared = run_tool(h, {"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(cleared.status, 0);
  EXPECT_EQ(cleared.out, "");
}

// ---- Notifications ------------------------------------------------------------

TEST(NotificationCommands, NotifyReachesTheDaemonWithTitleAndBody) {
  if (e2e::ran_in_own_process()) return;
  PrivateBus bus;
  MockNotificationDaemon daemon(bus.dir() / "notifications.log");
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.notify('T', 'B', {silent: true})"), ok("null"));
  EXPECT_TRUE(eventually(h, [&] { return daemon.log().find(" Notify ") != std::string::npos; }));
  // Application name, no replacement id, no icon, then summary and body.
  EXPECT_THAT(daemon.log(), HasSubstr(" Notify \"Zovrin\" 0 \"\" \"T\" \"B\" "));
}

TEST(NotificationCommands, NotifyResolvesNullWhenNoDaemonAnswers) {
  if (e2e::ran_in_own_process()) return;
  PrivateBus bus;
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.notify('T', 'B')"), ok("null"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.notify('', '')"), ok("null"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.getVersion()"), ok("\"1.2.23\""));
}

TEST(NotificationCommands, AStalledDaemonDoesNotHoldTheWindow) {
  if (e2e::ran_in_own_process()) return;
  PrivateBus bus;
  MockNotificationDaemon daemon(bus.dir() / "notifications.log");
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  daemon.pause();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.notify('late', 'still shown')"), ok("null"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.getVersion()"), ok("\"1.2.23\""));
  // Far below the bus's call time-out, which a blocking show would wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  daemon.resume();
  EXPECT_TRUE(eventually(
      h, [&] { return daemon.log().find("\"late\" \"still shown\"") != std::string::npos; }, 20));
}

// ---- Launch at login ----------------------------------------------------------

TEST(LaunchAtLoginCommands, SetAndGetThroughTheAutostartEntry) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  ::setenv("HOME", h.temp_dir().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  const fs::path entry = fs::path(h.temp_dir()) / ".config/autostart/Zovrin.desktop";
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.getLaunchAtLogin()"), ok("false"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.setLaunchAtLogin(true)"), ok("null"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.getLaunchAtLogin()"), ok("true"));
  // The entry starts this very program.
  std::ifstream in(entry);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_THAT(text, HasSubstr("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.setLaunchAtLogin(false)"), ok("null"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.setLaunchAtLogin('true')"),
            err("invalid args `enabled` for command `set_launch_at_login`: invalid type: string \"true\", expected a "
                "boolean"));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
