#pragma once
// Windows and applications on X11: which application is in front, the
// active window's title, the applications that have windows, and bringing
// one to the front (or starting it). Applications are named by their
// desktop entries. Used from the automation worker thread only; needs no
// GLib main loop.
//
// Names. A window belongs to the desktop entry that its WM_CLASS points at:
// first an entry whose StartupWMClass equals the class (then the instance),
// then an entry whose id (file name without ".desktop") equals the class or
// the instance ignoring case, then StartupWMClass ignoring case. The
// application's name is that entry's Name (localised); a window whose class
// matches no entry is named by its class. Executables never tie a window
// to an entry: an interpreter would give "python3" for every script.
//
// Which window is active: _NET_ACTIVE_WINDOW when a window manager
// (_NET_SUPPORTING_WM_CHECK) publishes it, else the input focus walked up
// to the top-level client with WM_CLASS (under PointerRoot focus, the
// top-level window under the pointer). Nothing active gives "" for both the
// application and the title.
//
// Which windows exist: _NET_CLIENT_LIST when a window manager publishes
// one (its check window exists and names itself: a window manager that has
// ended leaves its lists behind); else the mapped top-level windows
// (children of the root, not override-redirect) that carry WM_CLASS or hold
// a client window that does, bottom to top.
//
// A window that vanishes between two requests is skipped, never an error;
// the protocol errors it causes are taken from the connection before each
// call returns.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop/x11.hpp"
#include "shell/result.hpp"

namespace shell::desktop {

// The application entries where GIO finds them ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS, each with "applications/"; the first entry of an id
// wins), read once and read again when one of those folders changes.
class AppEntries {
 public:
  struct Entry {
    std::string id;    // "firefox-esr" for firefox-esr.desktop
    std::string name;  // localised Name
    std::string untranslated_name;
    std::string wm_class;    // StartupWMClass, may be empty
    std::string executable;  // the program Exec starts, without its folder: "firefox-esr"
    std::filesystem::path file;
    bool shown = true;  // not NoDisplay, not hidden from this desktop
  };

  AppEntries();  // the folders GIO uses
  explicit AppEntries(std::vector<std::filesystem::path> application_dirs);
  ~AppEntries();
  AppEntries(const AppEntries&) = delete;
  AppEntries& operator=(const AppEntries&) = delete;

  // Reads the folders again when any of them changed since the last read.
  void refresh_if_changed();
  void reload();

  // The entry a window with this WM_CLASS belongs to, or null.
  const Entry* for_class(std::string_view instance, std::string_view window_class) const;
  // The entries a user's name for an application means, best first: Name
  // (localised or not) with the same case, then ignoring case, then the id
  // (with or without ".desktop") or StartupWMClass ignoring case, then the
  // executable ignoring case. All entries of the first of those kinds that
  // matches; shown entries before hidden ones.
  std::vector<const Entry*> for_name(std::string_view name) const;
  // The entries whose Name (localised or not) begins with `name` as whole
  // words, ignoring case ("Firefox" for "Firefox ESR"), shown ones first.
  std::vector<const Entry*> starting_with(std::string_view name) const;
  // The one entry starting_with gives; null when it gives none or more.
  const Entry* for_leading_words(std::string_view name) const;

  // Starts the entry's program with the display `display` and its standard
  // streams on the null device, outside our process group and not as our
  // child (nothing to reap). Gives the started process's id (0 when it was
  // activated over D-Bus).
  Result<pid_t> launch(const Entry& entry, const std::string& display) const;

  const std::vector<Entry>& all() const { return entries_; }

 private:
  struct Dir {
    std::filesystem::path path;
    bool exists = false;
    std::int64_t mtime_ns = 0;
  };
  static std::vector<Dir> stat_dirs(const std::vector<std::filesystem::path>& paths);

  std::vector<std::filesystem::path> roots_;
  std::vector<Dir> watched_;  // roots and their subfolders, as last read
  std::vector<Entry> entries_;
  std::multimap<std::string, std::size_t, std::less<>> by_wm_class_;  // exact
  std::multimap<std::string, std::size_t, std::less<>> by_folded_wm_class_;
  std::multimap<std::string, std::size_t, std::less<>> by_folded_id_;
  std::multimap<std::string, std::size_t, std::less<>> by_folded_executable_;
  std::multimap<std::string, std::size_t, std::less<>> by_name_;  // exact, both names
  std::multimap<std::string, std::size_t, std::less<>> by_folded_name_;
};

class Windows {
 public:
  explicit Windows(x11::Connection& x);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Name of the application that owns the active window; "" when no window
  // is active.
  Result<std::string> frontmost_app();
  // Title of the active window (_NET_WM_NAME, else WM_NAME converted to
  // UTF-8); "" when no window is active.
  Result<std::string> active_window_title();
  // Names of the applications that have a window in the client list, each
  // once, in client-list order.
  Result<std::vector<std::string>> running_apps();
  // Brings that application's window to the front: switches to its desktop,
  // un-minimises it and asks the window manager to activate it (as a pager
  // does, with a server timestamp), and returns once the window manager
  // reports it active (without one, or when the one that published the
  // properties has ended: raises it and gives it the input focus). Starts
  // the application from its desktop entry when it has no window and
  // brings its first window to the front once it appears; a program that
  // shows none within `start_timeout`, or within three seconds of its
  // process ending, counts as started.
  // `name` means the entries AppEntries::for_name gives, and the open
  // windows whose class or instance it is ignoring case (so every name
  // frontmost_app and running_apps give works); when neither matches, the
  // entries AppEntries::starting_with gives. A name that means more than
  // one entry is ambiguous: then only an application of those that has a
  // window is brought forward when it is the only one, and nothing is
  // started. Fails when nothing (or an ambiguous name) matches, when the
  // program cannot start, or when the application's window does not
  // become active (with a window manager: within two seconds of the
  // request).
  Result<void> activate_app(std::string_view name);

  AppEntries& entries() { return entries_; }
  void set_start_timeout(std::chrono::milliseconds t) { start_timeout_ = t; }

 private:
  struct Target;
  enum class Outcome { active, vanished, refused };

  ::Window active_window();
  std::string app_name(::Window client);
  std::vector<::Window> client_windows(bool stacking);
  ::Window find_window(const Target& target, pid_t pid = 0);
  Outcome bring_forward(::Window client);
  ::Time server_time();
  bool window_manager_supports(const char* hint);

  x11::Connection& x_;
  AppEntries entries_;
  ::Window own_ = 0;  // unmapped, for server timestamps
  ::Time last_time_ = 0;
  std::chrono::milliseconds start_timeout_{30000};
};

}  // namespace shell::desktop
