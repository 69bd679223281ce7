#include "app_impl.hpp"
#include "shell/main_thread.hpp"

namespace shell {

Application::Application() = default;

Application::~Application() {
  if (!impl_) return;
  for (auto& [label, record] : impl_->windows) {
    record->connections.clear();
    if (record->window) gtk_widget_destroy(record->window);
  }
  impl_->windows.clear();
  impl_->connections.clear();
  // GTK holds a registered application until its shutdown, which only the
  // end of its loop emits. One whose loop never ran (a build that failed
  // after registering, a host that drives the loop itself) is shut down
  // here, or its objects on the session bus would outlive it and keep the
  // next application of this process from registering.
  if (impl_->gtk_app && !impl_->shut_down && g_application_get_is_registered(G_APPLICATION(impl_->gtk_app)))
    g_signal_emit_by_name(impl_->gtk_app, "shutdown");
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->gtk_app) g_object_unref(impl_->gtk_app);
  remove_web_extension(impl_->web_extension_folder);
}

const Context& Application::context() const {
  static const Context none;
  return impl_ ? impl_->context : none;
}

std::optional<Window> Application::get_window(std::string_view label) {
  if (!impl_ || !impl_->find(label)) return std::nullopt;
  return Window(weak_from_this(), std::string(label));
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> out;
  if (impl_)
    for (const auto& [label, _] : impl_->windows) out.push_back(label);
  return out;
}

void Application::emit(const std::string& event, const nlohmann::json& payload) {
  run_on_main([weak = weak_from_this(), event, payload] {
    auto app = weak.lock();
    if (!app || !app->impl_) return;
    for (auto& [label, record] : app->impl_->windows) app->impl_->deliver(*record, event, payload);
  });
}

void Application::exit(int code) {
  run_on_main([weak = weak_from_this(), code] {
    auto app = weak.lock();
    if (!app || !app->impl_) return;
    app->impl_->exit_code = code;
    g_application_quit(G_APPLICATION(app->impl_->gtk_app));
  });
}

void Application::on_menu_event(MenuEventHandler handler) {
  if (impl_) impl_->menu_handlers.push_back(std::move(handler));
}

void Application::emit_menu_event(const std::string& id) {
  if (!impl_) return;
  auto handlers = impl_->menu_handlers;  // a handler may add more
  for (auto& h : handlers) h(*this, id);
}

}  // namespace shell
