#pragma once
// What the window tests share: desktop entries for the fixture program in a
// data folder of this process, a connection of the test's own to look at and
// drive the display (independent of the code under test), and a private
// session with the fixtures it started.
// Google Test before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop/windows.hpp"
#include "shell/desktop/x11.hpp"
#include "support/desktop_session.hpp"

namespace wtest {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// Entries for the fixtures, in a data folder that $XDG_DATA_HOME and
// $XDG_DATA_DIRS name (the system's folder after it, for xterm's entry).
// GLib reads those variables once, so the folder is one per process and set
// before anything asks GLib; removed at exit.
class FixtureEntries {
 public:
  static FixtureEntries& get() {
    static FixtureEntries entries;
    return entries;
  }
  const fs::path& root() const { return root_; }

 private:
  FixtureEntries() {
    char pattern[] = "/tmp/zovrin-windows-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const fs::path apps = root_ / "share" / "applications";
    const std::string exe = DESKTOP_FIXTURE;
    // The fixture's window class is its --name with a capital (GTK's
    // default); --class is given the same.
    write_file(apps / "fixture-alpha.desktop",
               "[Desktop Entry]\nType=Application\nName=Fixture Alpha\nStartupWMClass=Alpha-app\n"
               "Exec=\"" +
                   exe + "\" --name alpha-app --class Alpha-app\n");
    // No StartupWMClass: found by its id, whose case differs from the class.
    write_file(apps / "FixtureBeta.desktop",
               "[Desktop Entry]\nType=Application\nName=Fixture Beta\n"
               "Exec=\"" +
                   exe + "\" --name fixturebeta --class Fixturebeta\n");
    write_file(apps / "fixture-gamma.desktop",
               "[Desktop Entry]\nType=Application\nName=Fixture Gamma\nStartupWMClass=Gamma-app\n"
               "Exec=\"" +
                   exe + "\" --name gamma-app --class Gamma-app --title \"Gamma started\"\n");
    // Ends at once and never shows a window.
    write_file(apps / "quitter.desktop", "[Desktop Entry]\nType=Application\nName=Quitter\nExec=true\n");
    fs::create_directories(root_ / "home");
    ::setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "share").string().append(":/usr/share").c_str(), 1);
  }
  ~FixtureEntries() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// Before main: nothing can have asked GLib for its folders yet.
inline const bool fixture_entries_ready = (FixtureEntries::get(), true);

// Waits for a condition that the display reaches by itself; the limit only
// keeps a broken run from hanging.
inline bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The test's own view of the display.
class Desk {
 public:
  Desk() {
    // Ours below the connection's recorder, which forwards other displays'
    // errors to it: a window the test looks at may be gone.
    static const bool installed = [] {
      XSetErrorHandler(ignore_x_error);
      shell::x11::install_error_handler();
      return true;
    }();
    (void)installed;
    d_ = XOpenDisplay(nullptr);
    if (!d_) throw std::runtime_error("cannot open the display");
  }
  ~Desk() { XCloseDisplay(d_); }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  Display* display() const { return d_; }
  ::Window root() const { return DefaultRootWindow(d_); }
  Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

  std::vector<unsigned long> longs(::Window w, const char* name, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, atom(name), 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
      }
      XFree(data);
    }
    return out;
  }
  unsigned long first(::Window w, const char* name, Atom type, unsigned long otherwise = 0) const {
    auto v = longs(w, name, type);
    return v.empty() ? otherwise : v.front();
  }

  // Whether a window manager's connection is still open: it holds the
  // redirection of the root's children until the server has closed it.
  bool redirection_taken() {
    static Display* probed = nullptr;
    static int code = 0;
    probed = d_;
    code = 0;
    const auto previous = XSetErrorHandler([](Display* d, XErrorEvent* e) {
      if (d == probed) code = e->error_code;
      return 0;
    });
    XSelectInput(d_, root(), SubstructureRedirectMask);
    XSync(d_, False);
    XSelectInput(d_, root(), NoEventMask);
    XSync(d_, False);
    XSetErrorHandler(previous);
    return code == BadAccess;
  }

  bool window_manager_runs() const {
    const ::Window check = first(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check && first(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
  }
  ::Window active() const { return first(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW); }
  std::vector<::Window> clients() const { return longs(root(), "_NET_CLIENT_LIST", XA_WINDOW); }
  ::Window topmost() const {
    auto v = longs(root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return v.empty() ? 0 : v.back();
  }
  bool listed(::Window w) const {
    auto v = clients();
    return std::find(v.begin(), v.end(), w) != v.end();
  }
  unsigned long desktop_of(::Window w) const { return first(w, "_NET_WM_DESKTOP", XA_CARDINAL, ~0UL); }
  unsigned long current_desktop() const { return first(root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL, ~0UL); }
  bool iconic(::Window w) const { return first(w, "WM_STATE", atom("WM_STATE")) == IconicState; }
  bool viewable(::Window w) const {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  pid_t pid_of(::Window w) const { return static_cast<pid_t>(first(w, "_NET_WM_PID", XA_CARDINAL)); }
  std::string class_of(::Window w) const {
    XClassHint hint{};
    if (!XGetClassHint(d_, w, &hint)) return {};
    std::string c = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return c;
  }
  ::Window with_class(const std::string& c) const {
    for (::Window w : clients())
      if (class_of(w) == c) return w;
    return 0;
  }

  // The root's children, bottom to top: without a window manager, the
  // programs' own windows.
  std::vector<::Window> top_levels() const {
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<::Window> out;
    if (XQueryTree(d_, root(), &root_return, &parent, &children, &count) && children) {
      out.assign(children, children + count);
      XFree(children);
    }
    return out;
  }
  ::Window topmost_viewable() const {
    const auto v = top_levels();
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, *it, &a) && a.map_state == IsViewable && !a.override_redirect) return *it;
    }
    return 0;
  }
  // GTK's unmapped group leader carries the class too.
  int shown_of_class(const std::string& c) const {
    const auto v = top_levels();
    return static_cast<int>(
        std::count_if(v.begin(), v.end(), [&](::Window w) { return viewable(w) && class_of(w) == c; }));
  }
  ::Window focused() const {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }
  // In front without a window manager: raised and focused.
  void raise_and_focus(::Window w) {
    XRaiseWindow(d_, w);
    XSetInputFocus(d_, w, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }

  // A real server time, as a pager would send.
  ::Time now() {
    if (!stamp_) {
      XSetWindowAttributes a{};
      a.event_mask = PropertyChangeMask;
      stamp_ = XCreateWindow(d_, root(), 0, 0, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &a);
    }
    static const unsigned char none = 0;
    XChangeProperty(d_, stamp_, atom("_TEST_TIME"), XA_STRING, 8, PropModeAppend, &none, 0);
    XEvent e;
    XWindowEvent(d_, stamp_, PropertyChangeMask, &e);
    return e.xproperty.time;
  }

  void message(::Window w, const char* type, std::initializer_list<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    int i = 0;
    for (long v : data) e.xclient.data.l[i++] = v;
    XSendEvent(d_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d_, False);
  }

  // Once the window manager has handed a window the focus, the program may
  // still have that hand-over (WM_TAKE_FOCUS) to answer, and would then
  // take the focus back from whatever is active by then, unless a later
  // timestamp has been used since. It answers a ping only after the
  // messages sent before it. Gives whether it became active (and answered).
  bool settle(::Window w) {
    if (!eventually([&] { return active() == w; })) return false;
    const auto protocols = longs(w, "WM_PROTOCOLS", XA_ATOM);
    if (std::find(protocols.begin(), protocols.end(), atom("_NET_WM_PING")) == protocols.end()) return true;
    XSelectInput(d_, root(), SubstructureNotifyMask);
    const long stamp = static_cast<long>(now());
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = w;
    ping.xclient.message_type = atom("WM_PROTOCOLS");
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
    ping.xclient.data.l[1] = stamp;
    ping.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d_, w, False, NoEventMask, &ping);
    XFlush(d_);
    const bool answered = eventually([&] {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == atom("WM_PROTOCOLS") &&
            static_cast<Atom>(e.xclient.data.l[0]) == atom("_NET_WM_PING") && e.xclient.data.l[1] == stamp)
          return true;
      }
      return false;
    });
    XSelectInput(d_, root(), NoEventMask);
    return answered;
  }

  // Activation as a pager asks for it, done when the window manager and the
  // program are. An active window is left alone: asking again would start
  // a hand-over that nothing here waits for.
  void activate(::Window w) {
    if (active() == w) return;
    message(w, "_NET_ACTIVE_WINDOW", {2, static_cast<long>(now()), 0});
    ASSERT_TRUE(settle(w)) << "window " << w << " did not become active";
  }

 private:
  Display* d_ = nullptr;
  ::Window stamp_ = 0;
};

// A private display (with or without openbox) and session bus,
// the test's own view of it, the connection and Windows under test, and the
// programs started on it.
class Session {
 public:
  // The window manager is started here, once the test's own connection
  // holds the server: a server whose last client leaves resets itself, and a
  // window manager that connects during that reset fails to start. (What
  // PrivateDisplay(true) does: its probe connects and leaves while openbox
  // starts.)
  explicit Session(bool window_manager)
      : entries_(FixtureEntries::get()), display_(false), window_manager_(window_manager) {
    if (window_manager) {
      wm_ = std::make_unique<e2e::Child>();
      wm_->start({"openbox", "--sm-disable"}, false);
      if (!eventually([&] { return desk_.window_manager_runs(); }))
        throw std::runtime_error("the window manager did not start");
    }
    auto opened = shell::x11::Connection::open();
    if (!opened) throw std::runtime_error(opened.error());
    x_ = std::move(opened.value());
    windows_ = std::make_unique<shell::desktop::Windows>(*x_);
  }

  Desk& desk() { return desk_; }
  shell::x11::Connection& x() { return *x_; }
  shell::desktop::Windows& windows() { return *windows_; }

  // Starts the fixture program and gives its window once it is mapped (and
  // managed, with a window manager). Its window class is `name` with a
  // capital.
  ::Window start_fixture(const std::string& name, const std::string& title) {
    std::string window_class = name;
    window_class[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(window_class[0])));
    return start_fixture_as({DESKTOP_FIXTURE, "--name", name, "--class", window_class, "--title", title});
  }
  // The fixture program by any path and with any options.
  ::Window start_fixture_as(const std::vector<std::string>& argv) {
    children_.push_back(std::make_unique<e2e::Child>());
    const std::string line = children_.back()->start(argv, true);
    const ::Window w = std::stoul(line);
    if (window_manager_ && !desk_.settle(w)) throw std::runtime_error(argv[0] + " did not get the focus and settle");
    return w;
  }

  // Ends the window manager with `sig`, once the server has closed its
  // connection (and so has done all it asked). What it published on the
  // root window may be left there; the windows it framed are back on the
  // root.
  void end_window_manager(int sig) {
    wm_->signal(sig);
    wm_.reset();  // waits for it to end
    window_manager_ = false;
    if (!eventually([&] { return !desk_.redirection_taken(); }))
      throw std::runtime_error("the server kept the window manager's connection");
  }

  ::Window start_xterm(const std::string& title) {
    children_.push_back(std::make_unique<e2e::Child>());
    children_.back()->start({"xterm", "-T", title}, false);
    ::Window w = 0;
    if (!eventually([&] { return (w = desk_.with_class("XTerm")) != 0; }))
      throw std::runtime_error("xterm showed no window");
    if (!desk_.settle(w)) throw std::runtime_error("xterm did not get the focus");
    return w;
  }

 private:
  FixtureEntries& entries_;
  e2e::PrivateBus bus_;  // a launch announces itself on the session bus
  e2e::PrivateDisplay display_;
  bool window_manager_;
  Desk desk_;
  std::unique_ptr<e2e::Child> wm_;
  std::unique_ptr<shell::x11::Connection> x_;
  std::unique_ptr<shell::desktop::Windows> windows_;
  std::vector<std::unique_ptr<e2e::Child>> children_;
};

}  // namespace wtest
