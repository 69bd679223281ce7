// Launches: the first activation runs setup, later ones re-open; every
// launch's arguments reach the components; the event loop.
#include "app_impl.hpp"
#include "shell/update/install.hpp"

#include <cstdio>

namespace shell {

namespace {

// The first launch: setup runs once the loop is ready.
bool first_activation(Application::Impl* impl, Application& app) {
  impl->activated = true;
  // Windows may all be hidden; only an exit ends the application.
  g_application_hold(G_APPLICATION(impl->gtk_app));
  if (impl->setup) {
    if (auto r = impl->setup(app); !r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      impl->exit_code = 1;
      g_application_quit(G_APPLICATION(impl->gtk_app));
      return false;
    }
  }
  if (impl->on_event) impl->on_event(app, RunEvent::ready);
  return true;
}

}  // namespace

void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto app = impl->self.lock();
  if (!app) return;
  if (!impl->activated) {
    first_activation(impl, *app);
  } else if (impl->on_event) {
    impl->on_event(*app, RunEvent::reopen);
  }
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto app = impl->self.lock();
  if (!app) return 1;
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(line);
  const bool handed_over = impl->activated;
  if (!impl->activated && !first_activation(impl, *app)) return 1;
  for (auto& component : impl->components) component->on_launch(*app, args, cwd ? cwd : "", handed_over);
  return 0;
}

int Application::run(int argc, char** argv, RunEventHandler on_event) {
  impl_->on_event = std::move(on_event);
  int status = g_application_run(G_APPLICATION(impl_->gtk_app), argc, argv);
  // However the loop ended (Quit, a second Quit, a restart), an install
  // step that runs must end first, or the installed application would be
  // left half replaced. The windows go at once; the process waits.
  for (auto& [label, record] : impl_->windows)
    if (record->window) gtk_widget_hide(record->window);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  hold_install_steps();
  if (impl_->activated && impl_->on_event) impl_->on_event(*this, RunEvent::exit);
  return impl_->exit_code ? impl_->exit_code : status;
}

void Application::activate() {
  if (impl_ && !impl_->activated) g_application_activate(G_APPLICATION(impl_->gtk_app));
}

}  // namespace shell
