#pragma once
// The desktop shell: an application of windows with one webview each, a
// command channel guarded by the access table, events to pages, and the
// application's own content under a local origin.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/page_call.hpp"
#include "shell/result.hpp"
#include "shell/semver.hpp"

using GtkWindow = struct _GtkWindow;
using WebKitWebView = struct _WebKitWebView;

namespace shell {

// Scheme and host under which the application's own content is served;
// a page there is the local origin.
inline constexpr std::string_view local_scheme = "app";
inline constexpr std::string_view local_host = "localhost";

// What the application is built from.
struct Context {
  std::string identifier;
  std::string product_name;
  SemVer version;
  Image default_window_icon;
  std::unique_ptr<acl::RuntimeAuthority> authority;
  std::unique_ptr<AssetProvider> assets;
  // Page API scripts, run in the main world of every top-level document.
  std::vector<std::string> global_api_scripts;
  nlohmann::json plugin_settings = nlohmann::json::object();
  // Off in tests under a virtual display, where GPU paths are unreliable.
  bool hardware_acceleration = true;
  // Network settings, empty in the program: a proxy for every request, and
  // certificates (PEM) trusted for one host each.
  std::string proxy_url;
  std::vector<std::pair<std::string, std::string>> trusted_certificates;
};

enum class RunEvent { ready, reopen, exit };

class Application;

// A window found by its label. Operations run on the main thread; a window
// that has gone away makes them do nothing.
class Window {
 public:
  const std::string& label() const { return label_; }
  // Shows the window, not minimised, on the desktop in use.
  void show() const;
  void hide() const;
  void set_focus() const;
  void minimize() const;
  void maximize() const;
  void unmaximize() const;
  bool is_maximized() const;
  // Shown, not minimised, and on the desktop in use (or on all of them).
  bool is_visible() const;
  bool is_fullscreen() const;
  // Keeps the window out of the task bar and the pager (and puts it back).
  void set_skip_taskbar(bool skip) const;
  bool skips_taskbar() const;
  // Evaluates script in the main world of the main frame; errors dropped.
  void eval(std::string script) const;
  // Sends an event to this window's listeners.
  void emit(const std::string& event, const nlohmann::json& payload) const;
  GtkWindow* gtk_window() const;
  WebKitWebView* webview() const;
  // The address of the document committed in the main frame ("" before the
  // first commit). Main thread only.
  std::string committed_url() const;

 private:
  friend class Application;
  Window(std::weak_ptr<Application> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  std::weak_ptr<Application> app_;
  std::string label_;
};

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
  // Window title kept for the system, but not drawn in the title bar.
  bool title_hidden = false;
  // Run in every top-level document of the window before its own scripts.
  std::string initialization_script;
  // Asked for every navigation of the window's main frame (as it starts and
  // at each redirect), every form submission and every request for a new
  // window: true lets it go on in this window, false stops it before the
  // document changes.
  std::function<bool(std::string_view url)> on_navigation;
  // Whether the window may show `url`, asked without handing anything off,
  // for a navigation that neither the user's current action nor the top
  // document started: true lets it go on, false stops it and nobody hears
  // of it. Unset, only the top document's own origin goes on. Also asked
  // before any web address is requested: the main frame never requests
  // one that is not permitted (the policy then judges it without a
  // request); unset, every address is requested and judged as it starts.
  std::function<bool(std::string_view url)> permits;
};

// A part of the shell registered with the builder. Its state lives in the
// application's registry, reached by type.
class Component {
 public:
  virtual ~Component() = default;
  virtual std::string_view name() const = 0;
  // Called once the application exists, before setup runs.
  virtual Result<void> initialize(Application& app) = 0;
  // A launch of the program reached this (the first) instance: its
  // arguments without the program name, its working directory, and whether
  // it is a later launch handed over by another process.
  virtual void on_launch(Application& app, const std::vector<std::string>& args, const std::string& cwd,
                         bool handed_over) {
    (void)app, (void)args, (void)cwd, (void)handed_over;
  }
  // Handles `plugin:<name>|<command>` calls; false when it knows no such command.
  virtual bool handle(std::string_view command, PageCall& call) { return (void)command, (void)call, false; }
  // The document of window `label` has gone: another one was committed in
  // its place (a navigation, a reload) or the window was destroyed. What
  // its calls set up ends here. Main thread.
  virtual void on_document_gone(Application& app, const std::string& label) { (void)app, (void)label; }
};

using SetupHook = std::function<Result<void>(Application&)>;
using RunEventHandler = std::function<void(Application&, RunEvent)>;
using WindowEventHandler = std::function<void(const Window&, std::string_view event)>;

// The shell's own code reaches the state behind an application through
// this; it is defined where that state is (the shell's sources).
struct ImplAccess;

class Application : public std::enable_shared_from_this<Application> {
 public:
  virtual ~Application();
  AppHandle handle() { return shared_from_this(); }

  const Context& context() const;

  // Main thread: the window of this label, or nothing.
  std::optional<Window> get_window(std::string_view label);
  std::vector<std::string> window_labels() const;
  Result<Window> create_window(const WindowOptions& options);

  // Any thread: an event to every window's listeners of that name.
  void emit(const std::string& event, const nlohmann::json& payload);
  // Any thread: ends the event loop; run() then returns `code`.
  void exit(int code);

  // The registry of component state, by type.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(registry_mutex_);
    registry_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(std::type_index(typeid(T)));
    if (it == registry_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Listeners of every menu event (application menu and tray), by item id.
  using MenuEventHandler = std::function<void(Application&, const std::string& id)>;
  void on_menu_event(MenuEventHandler handler);
  void emit_menu_event(const std::string& id);

  // Called on close requests, resizes and the like, on the main thread.
  void on_window_event(const std::string& label, WindowEventHandler handler);

  // Runs the first launch's start-up (the setup hook) now, if it has not
  // run, for embedders that turn the loop themselves.
  void activate();

  // Runs the event loop with the program's arguments; returns the exit
  // status. In a second process of a single-instance application it hands
  // the arguments to the first one and returns without a window.
  int run(int argc, char** argv, RunEventHandler on_event = {});

  struct Impl;

 protected:
  Application();  // a handle with no desktop behind it, for tests

 private:
  friend class Builder;
  friend class Window;
  friend struct ImplAccess;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex registry_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> registry_;
};

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Component> component);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // The registered components' names, in the order of registration.
  std::vector<std::string> component_names() const {
    std::vector<std::string> names;
    for (const auto& component : components_) names.emplace_back(component->name());
    return names;
  }
  // Builds the application on the calling thread, which becomes the main
  // thread. Fails with the toolkit's text when there is no display.
  Result<AppHandle> build(Context context);

 private:
  std::vector<std::shared_ptr<Component>> components_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace shell
