// Windows and applications on X11 through EWMH and ICCCM properties, with a
// fallback for a display without a window manager.
#include "shell/desktop/windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "windows_text.hpp"

namespace shell::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// How long a window manager may take to act on an activation.
constexpr std::chrono::milliseconds kActivationTimeout{2000};
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
// How long a window may take to appear once the started process has ended.
constexpr std::chrono::milliseconds kAfterLauncherEnded{3000};

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;

  std::string_view bytes() const {
    if (format != 8 || !data) return {};
    return {reinterpret_cast<const char*>(data.get()), count};
  }
  // Xlib hands 32-bit items over as longs.
  std::vector<unsigned long> longs() const {
    if (format != 32 || !data) return {};
    const auto* items = reinterpret_cast<const unsigned long*>(data.get());
    return {items, items + count};
  }
};

// Absent when the window is gone or has no such property (of that type).
std::optional<Property> read_property(Display* d, ::Window w, Atom name, Atom type = AnyPropertyType) {
  Property p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1L << 20, False, type, &p.type, &p.format, &p.count, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  p.data.reset(data);
  if (p.type == None || (type != AnyPropertyType && p.type != type)) return std::nullopt;
  return p;
}

std::optional<unsigned long> read_long(Display* d, ::Window w, Atom name, Atom type) {
  auto p = read_property(d, w, name, type);
  if (!p) return std::nullopt;
  auto items = p->longs();
  if (items.empty()) return std::nullopt;
  return items.front();
}

struct WmClass {
  std::string instance;
  std::string window_class;
};

std::optional<WmClass> wm_class(Display* d, ::Window w) {
  auto p = read_property(d, w, XA_WM_CLASS);
  if (!p || p->format != 8) return std::nullopt;
  std::string_view bytes = p->bytes();
  const auto cut = bytes.find('\0');
  WmClass c;
  c.instance = text::guess_utf8(bytes.substr(0, cut));
  if (cut != std::string_view::npos) {
    std::string_view rest = bytes.substr(cut + 1);
    c.window_class = text::guess_utf8(rest.substr(0, rest.find('\0')));
  }
  if (c.instance.empty() && c.window_class.empty()) return std::nullopt;
  return c;
}

bool has_wm_class(Display* d, ::Window w) { return wm_class(d, w).has_value(); }

struct Children {
  ::Window parent = 0;
  std::vector<::Window> children;  // bottom to top
};

std::optional<Children> query_tree(Display* d, ::Window w) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
  Children c;
  c.parent = parent;
  if (children) {
    c.children.assign(children, children + count);
    XFree(children);
  }
  return c;
}

// A client window inside `w` (a frame, or a window without a window
// manager that holds its client lower down), searched from the top.
::Window client_below(Display* d, ::Window w, int depth) {
  if (depth == 0) return 0;
  auto tree = query_tree(d, w);
  if (!tree) return 0;
  for (auto it = tree->children.rbegin(); it != tree->children.rend(); ++it)
    if (has_wm_class(d, *it)) return *it;
  for (auto it = tree->children.rbegin(); it != tree->children.rend(); ++it)
    if (::Window found = client_below(d, *it, depth - 1)) return found;
  return 0;
}

// Alive and not a zombie (the program is not our child: whoever reaps it
// may be slow to).
bool process_runs(pid_t pid) {
  // Close-on-exec: a program that another thread starts meanwhile must not
  // inherit it.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view line(buffer, static_cast<std::size_t>(n));
  const auto end_of_name = line.rfind(')');
  return end_of_name != std::string_view::npos && end_of_name + 2 < line.size() && line[end_of_name + 2] != 'Z' &&
         line[end_of_name + 2] != 'X';
}

}  // namespace

struct Windows::Target {
  std::string name;
  std::vector<const AppEntries::Entry*> entries;
  std::string folded_name;  // also names windows by their class or instance
};

Windows::Windows(x11::Connection& x) : x_(x) {}

Windows::~Windows() {
  if (own_) {
    XDestroyWindow(x_.display(), own_);
    x_.sync_and_take_error();
  }
}

namespace {

// The window manager's check window, when one runs (a stale property left
// by a window manager that has gone names a window that no longer exists).
::Window window_manager(x11::Connection& x) {
  Display* d = x.display();
  auto check = read_long(d, x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  if (!check || !*check) return 0;
  auto self = read_long(d, *check, x.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  return self && *self == *check ? *check : 0;
}

void send_to_root(x11::Connection& x, ::Window w, const char* message, std::initializer_list<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = x.atom(message);
  e.xclient.format = 32;
  int i = 0;
  for (long v : data) e.xclient.data.l[i++] = v;
  XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

std::string window_title(x11::Connection& x, ::Window w) {
  Display* d = x.display();
  if (auto p = read_property(d, w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING")); p && p->format == 8)
    return text::make_valid(p->bytes());
  auto p = read_property(d, w, XA_WM_NAME);
  if (!p || p->format != 8) return {};
  std::string_view bytes = p->bytes();
  if (p->type == XA_STRING) return text::latin1_to_utf8(bytes.substr(0, bytes.find('\0')));
  if (p->type == x.atom("COMPOUND_TEXT")) {
    XTextProperty property{p->data.get(), p->type, p->format, p->count};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && list) {
      std::string joined;
      for (int i = 0; i < count; ++i) joined += list[i];
      XFreeStringList(list);
      return text::make_valid(joined);
    }
  }
  return text::make_valid(bytes);
}

bool is_iconic(x11::Connection& x, ::Window w) {
  Display* d = x.display();
  if (auto state = read_long(d, w, x.atom("WM_STATE"), x.atom("WM_STATE")); state && *state == IconicState) return true;
  auto net_state = read_property(d, w, x.atom("_NET_WM_STATE"), XA_ATOM);
  if (!net_state) return false;
  const auto items = net_state->longs();
  return std::find(items.begin(), items.end(), x.atom("_NET_WM_STATE_HIDDEN")) != items.end();
}

bool alive(Display* d, ::Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) != 0;
}

}  // namespace

bool Windows::window_manager_supports(const char* hint) {
  if (!window_manager(x_)) return false;
  auto supported = read_property(x_.display(), x_.root(), x_.atom("_NET_SUPPORTED"), XA_ATOM);
  if (!supported) return false;
  const auto items = supported->longs();
  return std::find(items.begin(), items.end(), x_.atom(hint)) != items.end();
}

::Window Windows::active_window() {
  Display* d = x_.display();
  if (window_manager(x_)) {
    if (auto p = read_property(d, x_.root(), x_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW)) {
      auto items = p->longs();
      return items.empty() ? 0 : items.front();
    }
  }
  // No window manager to ask: the input focus. Under PointerRoot (or focus
  // on the root) keys go to the top-level window under the pointer.
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None) return 0;
  if (focus == PointerRoot || focus == x_.root()) {
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, x_.root(), &root, &child, &rx, &ry, &wx, &wy, &mask) || !child) return 0;
    focus = child;
  }
  // Up to the top level, keeping the highest window with WM_CLASS on the way.
  std::vector<::Window> path{focus};
  for (;;) {
    auto tree = query_tree(d, path.back());
    if (!tree) return 0;  // gone meanwhile
    if (!tree->parent || tree->parent == x_.root()) break;
    path.push_back(tree->parent);
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (has_wm_class(d, *it)) return *it;
  return client_below(d, path.back(), 3);
}

std::string Windows::app_name(::Window client) {
  auto c = wm_class(x_.display(), client);
  if (!c) return {};
  if (const auto* entry = entries_.for_class(c->instance, c->window_class)) return entry->name;
  return c->window_class.empty() ? c->instance : c->window_class;
}

std::vector<::Window> Windows::client_windows(bool stacking) {
  Display* d = x_.display();
  if (window_manager(x_)) {
    std::optional<Property> list;
    if (stacking) list = read_property(d, x_.root(), x_.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!list) list = read_property(d, x_.root(), x_.atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (list) return list->longs();
  }
  std::vector<::Window> clients;
  auto tree = query_tree(d, x_.root());
  if (!tree) return clients;
  for (::Window top : tree->children) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, top, &a) || a.map_state != IsViewable || a.override_redirect) continue;
    ::Window client = has_wm_class(d, top) ? top : client_below(d, top, 2);
    if (client) clients.push_back(client);
  }
  return clients;
}

Result<std::string> Windows::frontmost_app() {
  entries_.refresh_if_changed();
  const ::Window w = active_window();
  std::string name = w ? app_name(w) : std::string();
  x_.sync_and_take_error();
  return name;
}

Result<std::string> Windows::active_window_title() {
  const ::Window w = active_window();
  std::string title = w ? window_title(x_, w) : std::string();
  x_.sync_and_take_error();
  return title;
}

Result<std::vector<std::string>> Windows::running_apps() {
  entries_.refresh_if_changed();
  std::vector<std::string> names;
  std::set<std::string, std::less<>> seen;
  for (::Window w : client_windows(false)) {
    std::string name = app_name(w);  // "" for a window that has gone
    if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
  }
  x_.sync_and_take_error();
  return names;
}

::Time Windows::server_time() {
  Display* d = x_.display();
  if (!own_) {
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    a.override_redirect = True;
    own_ = XCreateWindow(d, x_.root(), -10, -10, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask | CWOverrideRedirect, &a);
  }
  // A zero-length append changes nothing but is stamped with the server's
  // time; the sync has the notification read by the time it returns.
  // Each activation gets a later time than the one before: a program that
  // answers the previous hand-over of the focus late (WM_TAKE_FOCUS) with
  // that same millisecond would otherwise take the focus back.
  static const unsigned char nothing = 0;
  ::Time time = CurrentTime;
  for (int attempt = 0; attempt < 100; ++attempt) {
    XChangeProperty(d, own_, x_.atom("_ZOVRIN_TIMESTAMP"), XA_STRING, 8, PropModeAppend, &nothing, 0);
    XSync(d, False);
    XEvent e;
    while (XCheckTypedWindowEvent(d, own_, PropertyNotify, &e)) time = e.xproperty.time;
    // Server time is 32 bits of milliseconds and wraps.
    if (time == CurrentTime || last_time_ == CurrentTime ||
        static_cast<std::int32_t>(static_cast<std::uint32_t>(time - last_time_)) > 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  last_time_ = time;
  return time;
}

::Window Windows::find_window(const Target& target, pid_t pid) {
  Display* d = x_.display();
  auto matches = [&](::Window w) {
    if (auto c = wm_class(d, w)) {
      if (text::fold(c->window_class) == target.folded_name || text::fold(c->instance) == target.folded_name)
        return true;
      if (const auto* entry = entries_.for_class(c->instance, c->window_class);
          entry && std::find(target.entries.begin(), target.entries.end(), entry) != target.entries.end())
        return true;
    }
    if (pid > 0) {
      auto window_pid = read_long(d, w, x_.atom("_NET_WM_PID"), XA_CARDINAL);
      return window_pid && *window_pid == static_cast<unsigned long>(pid);
    }
    return false;
  };
  const auto current_desktop = read_long(d, x_.root(), x_.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  // Of the application's windows, the topmost that is not minimised, on
  // this desktop if it has one here.
  ::Window best = 0;
  int best_score = -1;
  const auto clients = client_windows(true);
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (!matches(*it)) continue;
    const auto desktop = read_long(d, *it, x_.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
    const bool here = !desktop || !current_desktop || *desktop == kAllDesktops || *desktop == *current_desktop;
    const int score = (is_iconic(x_, *it) ? 0 : 2) + (here ? 1 : 0);
    if (score > best_score) {
      best = *it;
      best_score = score;
    }
  }
  return best;
}

Windows::Outcome Windows::bring_forward(::Window client) {
  Display* d = x_.display();
  const bool ask_window_manager = window_manager_supports("_NET_ACTIVE_WINDOW");
  // Looking for a window manager that has ended reads its check window,
  // which is gone: that error says nothing of `client`.
  x_.sync_and_take_error();
  if (ask_window_manager) {
    const ::Window previous = active_window();
    const auto desktop = read_long(d, client, x_.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
    const auto current = read_long(d, x_.root(), x_.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    // A hand-over of the focus made before now (the window manager's own,
    // to a new window or back to the previous one) is answered by its
    // program with that hand-over's time, and would win over a request
    // from the same millisecond: ours is made strictly later.
    server_time();
    const ::Time time = server_time();
    if (desktop && current && *desktop != kAllDesktops && *desktop != *current) {
      send_to_root(x_, x_.root(), "_NET_CURRENT_DESKTOP", {static_cast<long>(*desktop), static_cast<long>(time)});
    }
    // ICCCM: mapping an iconic window asks for its normal state.
    if (is_iconic(x_, client)) XMapWindow(d, client);
    send_to_root(x_, client, "_NET_ACTIVE_WINDOW",
                 {2 /* from a pager: the user asked */, static_cast<long>(time), static_cast<long>(previous)});
    if (x_.sync_and_take_error() == BadWindow) return Outcome::vanished;
    const auto deadline = Clock::now() + kActivationTimeout;
    for (;;) {
      const auto active = read_long(d, x_.root(), x_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
      if (active && *active == client) return Outcome::active;
      if (!alive(d, client)) return Outcome::vanished;
      if (Clock::now() > deadline) return Outcome::refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // No window manager to ask: raise its top-level window and focus it.
  ::Window top = client;
  for (;;) {
    auto tree = query_tree(d, top);
    if (!tree) return Outcome::vanished;
    if (!tree->parent || tree->parent == x_.root()) break;
    top = tree->parent;
  }
  XMapRaised(d, top);
  XMapWindow(d, client);
  const ::Time time = server_time();
  XSetInputFocus(d, client, RevertToParent, time);
  const int error = x_.sync_and_take_error();
  if (error == BadWindow) return Outcome::vanished;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return error == 0 && focus == client ? Outcome::active : Outcome::refused;
}

Result<void> Windows::activate_app(std::string_view name) {
  auto result = [&]() -> Result<void> {
    entries_.refresh_if_changed();
    Target target{std::string(name), {}, text::fold(name)};
    // The first read again in full: an entry edited in place leaves its
    // folder's time alone. A guess from the leading words comes last, so
    // that it never hides a name that the open windows answer to.
    for (int pass = 0; pass < 2 && target.entries.empty(); ++pass) {
      if (pass == 1) entries_.reload();
      target.entries = entries_.for_name(name);
      if (!target.entries.empty() || find_window(target)) break;
      target.entries = entries_.starting_with(name);
    }
    // A name that several applications answer to: starting one of them
    // would be a guess. The one of them that runs is meant, if only one does.
    if (target.entries.size() > 1) {
      std::set<std::pair<const AppEntries::Entry*, std::string>> running;
      for (::Window w : client_windows(false)) {
        auto c = wm_class(x_.display(), w);
        if (!c) continue;
        const auto* entry = entries_.for_class(c->instance, c->window_class);
        if (std::find(target.entries.begin(), target.entries.end(), entry) != target.entries.end())
          running.emplace(entry, std::string());
        else if (text::fold(c->window_class) == target.folded_name || text::fold(c->instance) == target.folded_name)
          running.emplace(nullptr, app_name(w));
      }
      if (running.size() != 1) return Error{"Application \"" + target.name + "\" not found"};
      const auto* entry = running.begin()->first;
      target.entries = entry ? std::vector<const AppEntries::Entry*>{entry} : std::vector<const AppEntries::Entry*>{};
    }
    const std::string shown = target.entries.empty() ? target.name : target.entries.front()->name;
    const Error not_in_front{"\"" + shown + "\" did not come to the front"};
    auto bring = [&](::Window w) -> std::optional<Result<void>> {
      switch (bring_forward(w)) {
        case Outcome::active:
          return Result<void>{};
        case Outcome::refused:
          return Result<void>{not_in_front};
        case Outcome::vanished:
          return std::nullopt;
      }
      return std::nullopt;
    };
    // A window that closes while we act on it: try the application's next.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const ::Window w = find_window(target);
      if (!w) break;
      if (auto done = bring(w)) return *done;
    }
    // Still there after all: not a reason to start a second copy.
    if (find_window(target)) return not_in_front;
    if (target.entries.empty()) return Error{"Application \"" + target.name + "\" not found"};

    auto pid = entries_.launch(*target.entries.front(), DisplayString(x_.display()));
    if (!pid) return Error{pid.error()};
    // Its window is waited for while the program runs (a loaded machine
    // can take many seconds), and briefly after it ended: a launcher may
    // have handed over to another process, or to a running instance.
    auto deadline = Clock::now() + start_timeout_;
    bool ended = *pid <= 0;
    bool had_window = false;
    while (Clock::now() < deadline) {
      if (const ::Window w = find_window(target, *pid)) {
        if (auto done = bring(w)) return *done;
        had_window = true;
      }
      if (!ended && !process_runs(*pid)) {
        ended = true;
        deadline = std::min(deadline, Clock::now() + kAfterLauncherEnded);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (had_window) return not_in_front;
    return {};  // started; it has shown no window
  }();
  x_.sync_and_take_error();
  return result;
}

}  // namespace shell::desktop
