// Windows: the Window handle's operations, the window's own signals, and
// making a window with its webview.
#include <gdk/gdkx.h>

#include "app_impl.hpp"
#include "shell/main_thread.hpp"

namespace shell {

namespace {

// Goes from the label to the application's window, then reads back the record pointer that
// create_window stored as object data on the webview. webview() and committed_url() instead look
// the record up directly with impl_->find.
WindowRecord* record_of(const std::weak_ptr<Application>& app, const std::string& label) {
  if (auto a = app.lock())
    if (auto w = a->get_window(label))
      return static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(w->webview()), "zovrin-record"));
  return nullptr;
}

// The window manager's desktops (EWMH); without one every window counts as
// on the current desktop.
bool on_current_desktop(GdkWindow* gdk) {
  // On a non-X11 backend the desktop cannot be queried, so the window is treated as being on the
  // current desktop.
  if (!GDK_IS_X11_WINDOW(gdk)) return true;
  // A window on all desktops reports this value, so it counts as on the current desktop whichever
  // one is active.
  constexpr guint32 all_desktops = 0xFFFFFFFF;
  const guint32 desktop = gdk_x11_window_get_desktop(gdk);
  return desktop == all_desktops || desktop == gdk_x11_screen_get_current_desktop(gdk_window_get_screen(gdk));
}

}  // namespace

// After on_destroy has cleared record->window, this returns null even though the record still
// exists until its posted erase runs.
GtkWindow* Window::gtk_window() const {
  auto* r = record_of(app_, label_);
  return r ? GTK_WINDOW(r->window) : nullptr;
}
WebKitWebView* Window::webview() const {
  auto a = app_.lock();
  if (!a) return nullptr;
  auto* r = a->impl_->find(label_);
  return r ? r->view : nullptr;
}
// The committed address is kept on the record. It is an empty string when the application or the
// record is gone.
std::string Window::committed_url() const {
  auto a = app_.lock();
  if (!a) return {};
  auto* r = a->impl_->find(label_);
  return r ? r->committed_uri : std::string();
}
// Besides mapping the window, show() deiconifies it, moves an X11 window to the current desktop,
// and lets recovery act: it either runs the reload held back after repeated crashes or runs a
// pending network retry at once.
void Window::show() const {
  auto* r = record_of(app_, label_);
  if (!r || !r->window) return;
  auto* w = GTK_WINDOW(r->window);
  gtk_widget_show(GTK_WIDGET(w));
  // A window still shown may be minimised or on another desktop: showing
  // it brings it back here.
  gtk_window_deiconify(w);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_move_to_current_desktop(gdk);
  // The user asks for the page: a reload or a retry that waits goes now.
  recover_when_shown(*r);
}
void Window::hide() const {
  if (auto* w = gtk_window()) gtk_widget_hide(GTK_WIDGET(w));
}
// gtk_window_present raises and focuses the window, and also shows it if it was hidden.
void Window::set_focus() const {
  if (auto* w = gtk_window()) gtk_window_present(w);
}
void Window::minimize() const {
  if (auto* w = gtk_window()) gtk_window_iconify(w);
}
void Window::maximize() const {
  if (auto* w = gtk_window()) gtk_window_maximize(w);
}
void Window::unmaximize() const {
  if (auto* w = gtk_window()) gtk_window_unmaximize(w);
}
bool Window::is_maximized() const {
  auto* w = gtk_window();
  return w && gtk_window_is_maximized(w);
}
// Visible here means mapped, not iconified and on the current desktop. For example, a shown window
// on desktop 2 reports false while desktop 1 is current.
bool Window::is_visible() const {
  auto* w = gtk_window();
  if (!w || !gtk_widget_get_visible(GTK_WIDGET(w))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gdk) return false;
  if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return false;
  return on_current_desktop(gdk);
}
bool Window::is_fullscreen() const {
  auto* w = gtk_window();
  if (!w) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}
// The taskbar and pager hints are always set together. skips_taskbar() reads back only the taskbar
// hint.
void Window::set_skip_taskbar(bool skip) const {
  if (auto* w = gtk_window()) {
    gtk_window_set_skip_taskbar_hint(w, skip);
    gtk_window_set_skip_pager_hint(w, skip);
  }
}
bool Window::skips_taskbar() const {
  auto* w = gtk_window();
  return w && gtk_window_get_skip_taskbar_hint(w);
}
// Fire and forget: the length -1 marks a NUL-terminated script, and with no callback the result
// and any script error are dropped. Does nothing once the view is gone.
void Window::eval(std::string script) const {
  if (auto* view = webview())
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
// The event and payload go to the page through the application's deliver. Nothing happens when the
// application or the label is gone.
void Window::emit(const std::string& event, const nlohmann::json& payload) const {
  auto a = app_.lock();
  if (!a) return;
  if (auto* r = a->impl_->find(label_)) a->impl_->deliver(*r, event, payload);
}

// Handlers accumulate per window and are never replaced. Registering even one changes closing,
// because on_delete then cancels the default close. Unknown labels and an application without a
// desktop are ignored.
void Application::on_window_event(const std::string& label, WindowEventHandler handler) {
  if (auto* r = impl_ ? impl_->find(label) : nullptr) r->event_handlers.push_back(std::move(handler));
}

namespace {

// Handlers receive a fresh Window handle for this label. Nothing runs if the application or the
// window lookup fails.
void emit_window_event(WindowRecord* record, std::string_view event) {
  auto app = record->impl->self.lock();
  if (!app) return;
  auto window = app->get_window(record->label);
  if (!window) return;
  // Iterating a copy keeps the loop valid when a handler appends to event_handlers. A handler
  // added this way first runs on the next event.
  auto handlers = record->event_handlers;  // a handler may add more
  for (auto& h : handlers) h(*window, event);
}

// Returning TRUE stops GTK's default handler, so the window is not destroyed. Closing is then up
// to the handlers. FALSE, when there are none, lets GTK destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (record->event_handlers.empty()) return FALSE;
  // With handlers, a close request is theirs to act on.
  emit_window_event(record, "close-requested");
  return TRUE;
}

// The record keeps the last reported size, so only changes emit "resized". FALSE lets GTK go on
// handling the configure event.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // A move alone is no resize.
  if (event->width != record->width || event->height != record->height) {
    record->width = event->width;
    record->height = event->height;
    emit_window_event(record, "resized");
  }
  return FALSE;
}

// The window pointer is cleared first, so Window calls made from the components' callbacks see no
// window.
void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->window = nullptr;
  auto* impl = record->impl;
  std::string label = record->label;
  // Its document goes with it.
  if (auto app = impl->self.lock())
    for (auto& component : impl->components) component->on_document_gone(*app, label);
  // Erase after this signal emission has finished with the record.
  post([weak = impl->self, label] {
    // The posted task captures only the weak application and the label, not the record pointer.
    // This is why the record may already be gone when it runs.
    if (auto app = weak.lock()) ImplAccess::of(*app)->windows.erase(label);
  });
}

}  // namespace

Result<Window> Application::create_window(const WindowOptions& options) {
  if (!impl_) return Error{"the application has no desktop"};
  // An empty label is refused as well as one already in use.
  if (options.label.empty() || impl_->find(options.label))
    return Error{"a window labelled '" + options.label + "' already exists"};

  // Before the first webview starts a web process: the page's command
  // channel lives in the module that process loads.
  if (impl_->web_extension_folder.empty()) {
    auto folder = write_web_extension();
    if (!folder) return Error{folder.error()};
    impl_->web_extension_folder = *folder;
    webkit_web_context_set_web_extensions_directory(impl_->web_context, folder->c_str());
  }

  // The record is heap-owned by this unique_ptr until it is moved into impl_->windows. The raw
  // pointer r given to the signals stays valid across that move, because the object itself never
  // moves.
  auto record = std::make_unique<WindowRecord>();
  record->impl = impl_.get();
  record->label = options.label;
  record->on_navigation = options.on_navigation;
  record->permits = options.permits;
  record->recovery.home = options.url;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Each script runs in the top frame only, at document start, ahead of the page's own scripts.
  // The content manager keeps its own reference, so the script is released right after adding.
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  // Scripts are injected in registration order, so the global API scripts come before the window's
  // own initialization script.
  for (const auto& script : impl_->context.global_api_scripts) add_script(script);
  if (!options.initialization_script.empty()) add_script(options.initialization_script);

  // The web context and content manager are construct properties, so they are fixed at creation.
  // The view holds its own reference to the manager, which is why ucm is released here.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Pages may ask for new windows without a click, so that the top
  // document's own window.open reaches the policy; whose request it is, is
  // decided there (navigation.cpp), and none ever gets a second webview.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (!impl_->context.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // This pointer is what record_of reads back from the view.
  g_object_set_data(G_OBJECT(view), "zovrin-record", record.get());
  // The minimum is set on the view, which in turn sets the window's minimum size.
  if (options.min_width > 0 || options.min_height > 0)
    gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);

  GtkWidget* window = gtk_application_window_new(impl_->gtk_app);
  if (options.title_hidden) {
    // The title stays the window's name for the system; the bar shows none.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // Window buttons sit at the right, and the menu at the left. The empty box given as the custom
    // title hides the title set below.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), "menu:minimize,maximize,close");
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
  }
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  // The menu bar, when the application has one, sits above the page.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The application's menubar is packed at the start of the box. The view is packed at the end
  // with expand and fill, so it takes all the remaining height.
  if (GMenuModel* menubar = gtk_application_get_menubar(impl_->gtk_app)) {
    GtkWidget* bar = gtk_menu_bar_new_from_model(menubar);
    gtk_widget_show_all(bar);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  }
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(box);
  gtk_container_add(GTK_CONTAINER(window), box);
  record->window = window;
  record->view = view;

  auto* r = record.get();
  // Each connection is recorded with its instance in the record's connections.
  r->connections.add(window, g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), r));
  r->connections.add(window, g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), r));
  r->connections.add(window, g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), r));
  r->connections.add(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), r));
  r->connections.add(view, g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), r));
  r->connections.add(view, g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), r));
  r->connections.add(view, g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), r));
  r->connections.add(view, g_signal_connect(view, "create", G_CALLBACK(on_create), r));
  // Two handlers share "user-message-received" and run in the order they are connected.
  r->connections.add(view, g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), r));
  r->connections.add(view, g_signal_connect(view, "user-message-received", G_CALLBACK(on_initiator_message), r));
  r->connections.add(view, g_signal_connect(view, "event", G_CALLBACK(on_user_input), r));
  // After the navigation's own handlers: a load they stopped is not retried.
  r->connections.add(view, g_signal_connect(view, "load-failed", G_CALLBACK(on_recovery_load_failed), r));
  // Like the load-failed pair, recovery's load-changed runs after on_load_changed, which was
  // connected earlier.
  r->connections.add(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_recovery_load_changed), r));
  r->connections.add(view, g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), r));
  // The default network monitor is shared by the whole process and outlives the window, so this
  // connection is tracked like the others.
  GNetworkMonitor* network = g_network_monitor_get_default();
  r->connections.add(network, g_signal_connect(network, "network-changed", G_CALLBACK(on_network_changed), r));
  // From here on the windows map owns the record, keyed by label.
  impl_->windows.emplace(options.label, std::move(record));

  gtk_widget_show(GTK_WIDGET(view));
  if (options.visible) gtk_widget_show(window);
  // The page loads even when options.visible is false. A hidden window still gets its document.
  webkit_web_view_load_uri(view, options.url.c_str());
  // The handle holds only a weak application and the label. Once the window is gone its methods
  // return null, false or do nothing.
  return Window(weak_from_this(), options.label);
}

}  // namespace shell
