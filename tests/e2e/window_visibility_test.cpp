// The main window under a real window manager (openbox on a display of the
// test's own, with a session bus of its own): a window that is minimised or
// on another desktop is not visible, and the toggle shortcut, a later
// launch of the real program and re-opening bring it back onto the desktop
// in use, not minimised.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "support/desktop_session.hpp"
#include "zovrin/run.hpp"

// Last: Xlib's macros (None, Status, True...) would clash with the above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using e2e::Harness;

constexpr unsigned long all_desktops = 0xFFFFFFFF;

// What the X server and the window manager say of a window, read and asked
// on a connection of the test's own.
class Server {
 public:
  Server() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the test's display");
  }
  ~Server() { XCloseDisplay(display_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  ::Window root() const { return DefaultRootWindow(display_); }

  // Mapped with all its ancestors (the frame): really on the screen.
  bool viewable(::Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }
  bool hidden(::Window window) {
    const Atom state = atom("_NET_WM_STATE_HIDDEN");
    for (unsigned long value : property(window, "_NET_WM_STATE", XA_ATOM))
      if (value == state) return true;
    return false;
  }
  std::optional<unsigned long> desktop(::Window window) {
    return first(property(window, "_NET_WM_DESKTOP", XA_CARDINAL));
  }
  unsigned long current_desktop() { return first(property(root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL)).value_or(0); }
  unsigned long desktops() { return first(property(root(), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL)).value_or(1); }

  // On the screen, not minimised, on the desktop in use (or on all).
  bool in_view(::Window window) {
    auto on = desktop(window);
    return viewable(window) && !hidden(window) && on && (*on == all_desktops || *on == current_desktop());
  }

  // As a user or a pager would, through the window manager.
  void minimise(::Window window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XFlush(display_);
  }
  void move_to_desktop(::Window window, unsigned long desktop) { ask(window, "_NET_WM_DESKTOP", desktop, 2); }
  void switch_desktop(unsigned long desktop) { ask(root(), "_NET_CURRENT_DESKTOP", desktop, CurrentTime); }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  std::vector<unsigned long> property(::Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, window, atom(name), 0, 64, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      // 32-bit values, handed over as longs (which Xlib may sign-extend).
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return out;
  }
  static std::optional<unsigned long> first(const std::vector<unsigned long>& values) {
    if (values.empty()) return std::nullopt;
    return values.front();
  }
  void ask(::Window window, const char* type, unsigned long first_value, long second_value) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(first_value);
    event.xclient.data.l[1] = second_value;
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  Display* display_;
};

const char* page = "<!DOCTYPE html><html><body>main</body></html>";

// A display with openbox and a session bus for this test alone (so a later
// launch finds this process's instance, and the shortcut's grab is ours),
// then the program's window on it.
struct Desktop {
  e2e::PrivateDisplay display{true};
  e2e::PrivateBus bus;
  Harness h{{{{"/page.html", page}}, false, {}, {}, {}, true}};
  Server server;
  ::Window window = 0;

  Desktop() {
    h.load(e2e::local_url("/page.html"));
    window = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(h.app().get_window("main")->gtk_window())));
  }
  bool visible() { return h.app().get_window("main")->is_visible(); }
  // Runs `command` while the loop keeps turning; its exit status.
  int run_beside(const std::string& command) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto status = std::make_shared<int>(-1);
    std::thread([done, status, command] {
      const int raw = std::system(command.c_str());
      *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      *done = true;
    }).detach();
    h.run_until([&] { return done->load(); }, 60);
    return *status;
  }
  void press_toggle() { EXPECT_EQ(run_beside("xdotool key super+shift+k"), 0); }
  unsigned long other_desktop() { return (server.current_desktop() + 1) % server.desktops(); }

  // Asks the window manager, and waits until it has done so.
  void minimise() {
    server.minimise(window);
    ASSERT_TRUE(h.run_until([&] { return server.hidden(window); }));
  }
  void move_to_desktop(unsigned long desktop) {
    server.move_to_desktop(window, desktop);
    ASSERT_TRUE(h.run_until([&] { return server.desktop(window) == desktop; }));
  }
  void switch_desktop(unsigned long desktop) {
    server.switch_desktop(desktop);
    ASSERT_TRUE(h.run_until([&] { return server.current_desktop() == desktop; }));
  }
};

// Ways the window leaves the desktop in use while it stays shown.
struct PutAway {
  const char* name;
  std::function<void(Desktop&)> act;
};
const std::vector<PutAway> put_aways = {
    {"minimised", [](Desktop& d) { d.minimise(); }},
    {"moved to another desktop", [](Desktop& d) { d.move_to_desktop(d.other_desktop()); }},
    {"left behind on a desktop switch", [](Desktop& d) { d.switch_desktop(d.other_desktop()); }},
    {"minimised, then a desktop switch",
     [](Desktop& d) {
       d.minimise();
       d.switch_desktop(d.other_desktop());
     }},
};

// Puts the window away as `how` says, then brings it back with `bring`: it
// must then be in view on the desktop in use, which stays the one in use.
void away_and_back(Desktop& d, const std::function<void(Desktop&)>& bring) {
  ASSERT_TRUE(d.h.run_until([&] { return d.server.in_view(d.window) && d.visible(); }));
  ASSERT_GE(d.server.desktops(), 2u);
  for (const auto& how : put_aways) {
    SCOPED_TRACE(how.name);
    how.act(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_FALSE(d.server.in_view(d.window));
    const unsigned long in_use = d.server.current_desktop();
    ASSERT_TRUE(d.h.run_until([&] { return !d.visible(); })) << "still counts as visible";

    bring(d);
    ASSERT_TRUE(d.h.run_until([&] { return d.server.in_view(d.window) && d.visible(); }))
        << "viewable " << d.server.viewable(d.window) << ", minimised " << d.server.hidden(d.window) << ", on desktop "
        << d.server.desktop(d.window).value_or(99) << " of " << in_use;
    EXPECT_EQ(d.server.current_desktop(), in_use);
    EXPECT_FALSE(d.h.app().get_window("main")->skips_taskbar());
  }
}

TEST(WindowVisibility, OneTogglePressBringsBackAWindowThatIsMinimisedOrOnAnotherDesktop) {
  if (e2e::ran_in_own_process()) return;
  Desktop d;
  away_and_back(d, [](Desktop& desk) { desk.press_toggle(); });
}

TEST(WindowVisibility, ALaterLaunchBringsTheWindowBack) {
  if (e2e::ran_in_own_process()) return;
  Desktop d;
  away_and_back(d, [](Desktop& desk) { EXPECT_EQ(desk.run_beside(std::string("'") + ZOVRIN_EXE + "'"), 0); });
}

TEST(WindowVisibility, ReopeningBringsTheWindowBack) {
  if (e2e::ran_in_own_process()) return;
  Desktop d;
  away_and_back(d, [](Desktop& desk) { zovrin::handle_run_event(desk.h.app(), shell::RunEvent::reopen); });
}

// A window in view is visible and the toggle hides it: after it was brought
// back from being minimised, and on all desktops after a desktop switch.
TEST(WindowVisibility, TheToggleHidesAWindowInView) {
  if (e2e::ran_in_own_process()) return;
  Desktop d;
  ASSERT_TRUE(d.h.run_until([&] { return d.server.in_view(d.window) && d.visible(); }));
  d.minimise();
  ASSERT_TRUE(d.h.run_until([&] { return !d.visible(); }));
  d.press_toggle();
  ASSERT_TRUE(d.h.run_until([&] { return d.server.in_view(d.window) && d.visible(); }));
  d.press_toggle();
  ASSERT_TRUE(d.h.run_until([&] { return !d.visible() && !d.server.viewable(d.window); }));
  EXPECT_TRUE(d.h.app().get_window("main")->skips_taskbar());
  d.press_toggle();
  ASSERT_TRUE(d.h.run_until([&] { return d.server.in_view(d.window) && d.visible(); }));

  d.move_to_desktop(all_desktops);
  d.switch_desktop(d.other_desktop());
  ASSERT_TRUE(d.server.in_view(d.window));
  EXPECT_TRUE(d.visible());
  d.press_toggle();
  ASSERT_TRUE(d.h.run_until([&] { return !d.visible() && !d.server.viewable(d.window); }));
  d.press_toggle();
  ASSERT_TRUE(d.h.run_until([&] { return d.visible() && d.server.in_view(d.window); }));
}

}  // namespace
