// Application desktop entries: read from the folders GIO reads, indexed by
// the keys windows and users name them by, and started without becoming
// our children.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "gobject_ptr.hpp"
#include "shell/desktop/windows.hpp"
#include "windows_text.hpp"

namespace shell::desktop {
namespace fs = std::filesystem;
using glib::GErrorPtr;
using glib::GObjectPtr;

namespace {

std::vector<fs::path> gio_application_dirs() {
  std::vector<fs::path> dirs;
  auto add = [&dirs](const char* data_dir) {
    if (!data_dir || !*data_dir) return;
    fs::path p = fs::path(data_dir) / "applications";
    if (std::find(dirs.begin(), dirs.end(), p) == dirs.end()) dirs.push_back(std::move(p));
  };
  add(g_get_user_data_dir());
  for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d) add(*d);
  return dirs;
}

std::string string_or_empty(gchar* owned) {
  std::string s = owned ? owned : "";
  g_free(owned);
  return s;
}

// Runs in the started program before exec: no signal blocked or ignored
// because we block or ignore it, and a session of its own, so that it
// outlives us and our terminal.
void prepare_child(gpointer) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  setsid();
}

void remember_pid(GDesktopAppInfo*, GPid pid, gpointer out) { *static_cast<pid_t*>(out) = pid; }

// Entries of one precedence level: the first of an id wins, others are its
// shadows.
template <class Map>
std::vector<std::size_t> lookup(const Map& map, std::string_view key) {
  std::vector<std::size_t> found;
  if (key.empty()) return found;
  auto [from, to] = map.equal_range(key);
  for (auto it = from; it != to; ++it) found.push_back(it->second);
  return found;
}

}  // namespace

AppEntries::AppEntries() : AppEntries(gio_application_dirs()) {}

AppEntries::AppEntries(std::vector<fs::path> application_dirs) : roots_(std::move(application_dirs)) { reload(); }

AppEntries::~AppEntries() = default;

std::vector<AppEntries::Dir> AppEntries::stat_dirs(const std::vector<fs::path>& paths) {
  std::vector<Dir> dirs;
  dirs.reserve(paths.size());
  for (const auto& p : paths) {
    Dir d{p, false, 0};
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      d.exists = true;
      d.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    dirs.push_back(std::move(d));
  }
  return dirs;
}

void AppEntries::refresh_if_changed() {
  std::vector<fs::path> paths;
  paths.reserve(watched_.size());
  for (const auto& d : watched_) paths.push_back(d.path);
  const auto now = stat_dirs(paths);
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i].exists != watched_[i].exists || now[i].mtime_ns != watched_[i].mtime_ns) {
      reload();
      return;
    }
  }
}

void AppEntries::reload() {
  entries_.clear();
  by_wm_class_.clear();
  by_folded_wm_class_.clear();
  by_folded_id_.clear();
  by_folded_executable_.clear();
  by_name_.clear();
  by_folded_name_.clear();

  std::vector<fs::path> watched_paths;
  std::set<std::string, std::less<>> seen;
  for (const auto& root : roots_) {
    // The folder's time is taken before its files are read, so that a
    // change while we read shows up at the next look.
    watched_paths.push_back(root);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    std::vector<std::pair<std::string, fs::path>> files;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        if (!it->is_symlink(type_ec)) watched_paths.push_back(it->path());
        continue;
      }
      if (it->path().extension() != ".desktop" || !it->is_regular_file(type_ec)) continue;
      // The id of applications/kde4/foo.desktop is "kde4-foo.desktop".
      std::string id = it->path().lexically_relative(root).string();
      std::replace(id.begin(), id.end(), '/', '-');
      files.emplace_back(std::move(id), it->path());
    }
    std::sort(files.begin(), files.end());
    for (auto& [id, file] : files) {
      if (!seen.insert(id).second) continue;  // shadowed by a folder that comes first
      GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
      // Hidden=true removes the id; GIO also refuses non-applications and
      // programs that are not installed.
      if (!info || g_desktop_app_info_get_is_hidden(info.get())) continue;
      Entry e;
      e.id = id.substr(0, id.size() - std::string_view(".desktop").size());
      const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
      e.name = text::make_valid(name ? name : "");
      e.untranslated_name = text::make_valid(string_or_empty(g_desktop_app_info_get_string(info.get(), "Name")));
      const char* wm_class = g_desktop_app_info_get_startup_wm_class(info.get());
      e.wm_class = wm_class ? wm_class : "";
      const char* executable = g_app_info_get_executable(G_APP_INFO(info.get()));
      e.executable = executable ? text::make_valid(fs::path(executable).filename().string()) : "";
      e.file = file;
      e.shown = g_app_info_should_show(G_APP_INFO(info.get()));
      entries_.push_back(std::move(e));
    }
  }
  // Shown entries first, each group in folder precedence: every lookup then
  // gives its best candidate first.
  std::stable_partition(entries_.begin(), entries_.end(), [](const Entry& e) { return e.shown; });
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.wm_class.empty()) {
      by_wm_class_.emplace(e.wm_class, i);
      by_folded_wm_class_.emplace(text::fold(e.wm_class), i);
    }
    by_folded_id_.emplace(text::fold(e.id), i);
    if (!e.executable.empty()) by_folded_executable_.emplace(text::fold(e.executable), i);
    for (const std::string* n : {&e.name, &e.untranslated_name}) {
      if (n->empty() || (n == &e.untranslated_name && *n == e.name)) continue;
      by_name_.emplace(*n, i);
      by_folded_name_.emplace(text::fold(*n), i);
    }
  }
  watched_ = stat_dirs(watched_paths);
}

const AppEntries::Entry* AppEntries::for_class(std::string_view instance, std::string_view window_class) const {
  const std::string folded_class = text::fold(window_class), folded_instance = text::fold(instance);
  const std::vector<std::pair<const decltype(by_wm_class_)*, std::string_view>> order = {
      {&by_wm_class_, window_class},        {&by_wm_class_, instance},
      {&by_folded_id_, folded_class},       {&by_folded_id_, folded_instance},
      {&by_folded_wm_class_, folded_class}, {&by_folded_wm_class_, folded_instance},
  };
  for (const auto& [map, key] : order) {
    auto found = lookup(*map, key);
    if (!found.empty()) return &entries_[*std::min_element(found.begin(), found.end())];
  }
  return nullptr;
}

std::vector<const AppEntries::Entry*> AppEntries::for_name(std::string_view name) const {
  const std::string folded = text::fold(name);
  std::vector<std::vector<std::size_t>> levels;
  levels.push_back(lookup(by_name_, name));
  levels.push_back(lookup(by_folded_name_, folded));
  std::string_view id = folded;
  if (id.ends_with(".desktop")) id.remove_suffix(std::string_view(".desktop").size());
  auto by_key = lookup(by_folded_id_, id);
  auto by_class = lookup(by_folded_wm_class_, folded);
  by_key.insert(by_key.end(), by_class.begin(), by_class.end());
  levels.push_back(std::move(by_key));
  levels.push_back(lookup(by_folded_executable_, folded));
  for (auto& level : levels) {
    if (level.empty()) continue;
    std::sort(level.begin(), level.end());
    level.erase(std::unique(level.begin(), level.end()), level.end());
    std::vector<const Entry*> out;
    for (std::size_t i : level) out.push_back(&entries_[i]);
    return out;
  }
  return {};
}

std::vector<const AppEntries::Entry*> AppEntries::starting_with(std::string_view name) const {
  const auto asked = text::words(text::fold(name));
  std::vector<const Entry*> found;
  if (asked.empty()) return found;
  for (const Entry& e : entries_) {
    bool begins = false;
    for (const std::string* n : {&e.name, &e.untranslated_name}) {
      const auto have = text::words(text::fold(*n));
      begins = begins || (have.size() >= asked.size() && std::equal(asked.begin(), asked.end(), have.begin()));
    }
    if (begins) found.push_back(&e);
  }
  return found;
}

const AppEntries::Entry* AppEntries::for_leading_words(std::string_view name) const {
  const auto found = starting_with(name);
  return found.size() == 1 ? found.front() : nullptr;  // more than one: a guess would be arbitrary
}

Result<pid_t> AppEntries::launch(const Entry& entry, const std::string& display) const {
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.file.c_str()));
  if (!info) {
    return Error{"Cannot start \"" + entry.name + "\": its desktop entry " + entry.file.string() +
                 " is gone or names no program that can be found"};
  }
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  if (!display.empty()) g_app_launch_context_setenv(context.get(), "DISPLAY", display.c_str());
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    return Error{"Cannot start \"" + entry.name + "\": " + std::system_category().message(errno)};
  }
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program from an
  // intermediate child that it waits for at once: the program is not our
  // child, so nothing of it is left for us to reap, with or without a main
  // loop on this thread.
  pid_t pid = 0;
  GError* raw_error = nullptr;
  const gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH, prepare_child, nullptr, remember_pid, &pid, null_fd,
      null_fd, null_fd, &raw_error);
  ::close(null_fd);
  GErrorPtr error(raw_error);
  if (!ok) return Error{"Cannot start \"" + entry.name + "\": " + (error ? error->message : "unknown error")};
  return pid;
}

}  // namespace shell::desktop
