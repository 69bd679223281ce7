#pragma once
// The state behind Application, shared by the files that make it up: its
// windows, the command channel, navigation, local content and launches.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "channel_protocol.hpp"
#include "gobject_ptr.hpp"
#include "shell/app.hpp"
#include "single_instance.hpp"

namespace shell {

using glib::Connections;
using glib::GCharPtr;
using glib::GErrorPtr;
using Json = nlohmann::json;

// channel.cpp
std::string dump_json(const Json& value);
std::optional<std::string> origin_of(const std::string& uri);
// local_content.cpp
bool is_local_content(const std::string& uri);
// web_extension.cpp: the folder of the web process's module, written for
// this run, and its removal.
Result<std::string> write_web_extension();
void remove_web_extension(const std::string& folder);

// Who started a navigation, as far as the window can tell: the user's
// action of this number (0: none), or the top document itself.
struct Starter {
  bool top = true;
  std::uint64_t action = 0;
};

struct WindowRecord {
  Application::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<bool(std::string_view)> on_navigation;
  std::function<bool(std::string_view)> permits;
  // Navigation state (navigation.cpp).
  // The address of the document the main frame shows; set at each commit.
  std::string committed_uri;
  // The address of the document shown before it; set at each commit, so
  // that the window can come back to it when WebKit has put an empty
  // document in its place for a redirect it refused.
  std::string shown_before;
  // An address that the policy has let through and the window loads itself
  // (a new window's address, the way back), not to be asked again; set
  // just before that load, cleared when the next navigation is decided.
  std::string approved;
  // The main-frame address last refused, whose failed load shows no error
  // page; set when it is refused, cleared at the next failed load.
  std::string refused;
  // Who started each navigation that was let go on, by address, until its
  // main-frame load, if any, is judged; at each commit the set moves to
  // `starters_before` for one more commit, as such a load may still be on
  // its way. An address found in neither was started by the window itself.
  std::map<std::string, Starter> starters, starters_before;
  // Who started the main-frame load on its way, set as its main resource
  // starts (its redirects share it), and its last address judged.
  Starter main_load_starter;
  std::string main_load_judged;
  // Whether the top document's own window.open is running: set and
  // cleared by the web process around each call, cleared at each commit.
  bool top_opening = false;
  // The user's actions on the webview (a press of a button or a key, a
  // touch), counted as they come, and the last one that has handed an
  // address to the system: each action hands at most one off.
  std::uint64_t user_actions = 0, user_action_used = 0;
  // The document the window is coming back to after such an empty one, and
  // whether that load has started; cleared once it has loaded, so that a
  // document that leaves again at once is not loaded over and over.
  std::string coming_back;
  bool coming_back_started = false;
  // A document's listeners stay while it is kept in the back/forward
  // cache, and hear again when it comes back.
  struct Listener {
    std::string event;
    std::int64_t handler;
    std::uint64_t document;  // the web process's number of the document
  };
  std::map<std::uint64_t, Listener> listeners;
  std::uint64_t next_listener = 1;
  std::vector<WindowEventHandler> event_handlers;
  int width = 0, height = 0;
  // Bringing the window back (window_recovery.cpp) after its web process
  // ended abnormally, and after a load of its own address failed for want
  // of a network.
  struct Recovery {
    // The address the window was made with.
    std::string home;
    // Counts the web processes that ended abnormally: an answer goes only
    // to a call made since the last such end.
    std::uint64_t process = 0;
    // From such an end until the next document commits: no document can
    // be calling.
    bool process_gone = false;
    // When the recent abnormal ends came (monotonic clock); too many
    // within a minute and the window waits until it is shown again.
    std::vector<std::int64_t> ends;
    bool waiting_to_be_shown = false;
    // The address reloaded after the last abnormal end, until a document
    // commits.
    std::string reloading;
    // While loads of the window's own address fail for want of a network:
    // the address, the retries so far and the timer of the next one (0
    // while a load is on its way).
    std::string retry_address;
    int retries = 0;
    unsigned timer = 0;
    // Set by a load's failure and by WebKit's error page that follows a
    // network failure; cleared as the next load starts. A load that
    // finishes with neither has loaded.
    bool load_failed = false;
    bool error_page_due = false, error_page = false;
    Recovery() = default;
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;
    ~Recovery();
  } recovery;
  Connections connections;
};

struct Application::Impl {
  Context context;
  std::weak_ptr<Application> self;
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string web_extension_folder;  // set at the first window
  std::vector<std::shared_ptr<Component>> components;
  SetupHook setup;
  CommandHandler handler;
  RunEventHandler on_event;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
  int exit_code = 0;
  bool activated = false;
  bool shut_down = false;  // the loop ran and ended with the application's shutdown
  // Launches shared between processes (single instance), and this
  // process's own launch until it has reached the components.
  std::unique_ptr<LaunchService> launches;
  std::optional<LaunchRequest> own_launch;
  std::vector<Application::MenuEventHandler> menu_handlers;
  Connections connections;

  WindowRecord* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // channel.cpp
  void deliver(WindowRecord& record, const std::string& event, const Json& payload);
  void handle_message(WindowRecord& record, WebKitUserMessage* message);
  bool handle_event_command(WindowRecord& record, std::string_view command, PageCall& call, std::uint64_t document);
};

// How the shell's own code reaches the state behind an application handle.
struct ImplAccess {
  static Application::Impl* of(const Application& app) { return app.impl_.get(); }
};

// Signal handlers, connected where the window (window.cpp) and the
// application (builder.cpp) are made.
// channel.cpp
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
// navigation.cpp
void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer data);
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer data);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
gboolean on_initiator_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
// window_recovery.cpp
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
gboolean on_recovery_load_failed(WebKitWebView* view, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data);
void on_recovery_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data);
// The window is shown again: a recovery that waits for it goes on now.
void recover_when_shown(WindowRecord& record);
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data);
// local_content.cpp
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data);
// event_loop.cpp
void on_activate(GApplication*, gpointer data);
// The display, the toolkit and the web context: what the first instance
// needs and a later launch does not.
Result<void> set_up_toolkit(Application& app);
// Registers the application and sets its components up: this process is
// the first instance.
Result<void> become_first_instance(Application& app);

}  // namespace shell
