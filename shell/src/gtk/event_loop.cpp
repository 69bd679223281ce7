// The event loop and its activations: the first activation runs setup,
// later ones re-open; every launch's arguments reach the components, this
// process's own first and then those that other processes hand over.
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "app_impl.hpp"
#include "shell/process.hpp"
#include "shell/update/install.hpp"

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

void deliver(Application& app, const LaunchRequest& launch, bool handed_over) {
  for (auto& component : ImplAccess::of(app)->components)
    component->on_launch(app, launch.args, launch.cwd, handed_over);
}

// Once set up, this process's own launch and then the launches handed over
// (those that waited meanwhile first) reach the components.
void open_launches(Application::Impl* impl, Application& app) {
  if (impl->own_launch) {
    const LaunchRequest own = std::move(*impl->own_launch);
    impl->own_launch.reset();
    deliver(app, own, false);
  }
  if (impl->launches)
    impl->launches->open([weak = impl->self](const LaunchRequest& launch) {
      if (auto owner = weak.lock()) deliver(*owner, launch, true);
    });
}

gboolean on_end_signal(gpointer data) {
  if (auto app = static_cast<std::weak_ptr<Application>*>(data)->lock())
    if (auto* impl = ImplAccess::of(*app)) g_application_quit(G_APPLICATION(impl->gtk_app));
  return G_SOURCE_CONTINUE;
}

// SIGTERM, SIGINT and SIGHUP end the loop as Quit does. One that comes
// before the loop runs waits for it. The handlers stay for the rest of the
// process, so a second signal cannot cut the wait for an install step
// short. A signal this process was started ignoring (nohup, a background
// job) stays ignored.
void end_loop_on_signals(const std::weak_ptr<Application>& self) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
      continue;
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, sig, on_end_signal, new std::weak_ptr<Application>(self),
                           [](gpointer data) { delete static_cast<std::weak_ptr<Application>*>(data); });
  }
}

}  // namespace

void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto app = impl->self.lock();
  if (!app) return;
  if (!impl->activated) {
    if (first_activation(impl, *app)) open_launches(impl, *app);
  } else if (impl->on_event) {
    impl->on_event(*app, RunEvent::reopen);
  }
}

Result<void> become_first_instance(Application& app) {
  auto* impl = ImplAccess::of(app);
  // Registering runs the toolkit's start-up, so windows can be made before
  // the loop runs.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl->gtk_app), nullptr, &error)) {
    GErrorPtr owned(error);
    return Error{std::string("cannot register the application: ") + (owned ? owned->message : "unknown error")};
  }
  for (auto& component : impl->components)
    if (auto r = component->initialize(app); !r) return Error{r.error()};
  return {};
}

int Application::run(int argc, char** argv, RunEventHandler on_event) {
  impl_->on_event = std::move(on_event);
  LaunchRequest launch = LaunchService::of_this_process(argc, argv);
  if (impl_->launches && !impl_->launches->owner()) {
    // A later launch: the running instance gets it, however long it is busy.
    if (impl_->launches->hand_over(launch)) return 0;
    // That instance has gone meanwhile: this process takes its place once
    // the old one has ended.
    impl_->launches->wait_for_former_owner();
    auto r = set_up_toolkit(*this);
    if (r) r = become_first_instance(*this);
    if (!r) {
      std::fprintf(stderr, "cannot start the application: %s\n", r.error().c_str());
      return 101;
    }
  }
  impl_->own_launch = std::move(launch);
  // Only now: a later launch that waits to hand over still ends at once.
  end_loop_on_signals(impl_->self);
  // GLib sees the program's name alone: the program has no command line of
  // its own, and none of GLib's options may change what a launch does.
  char* name_only[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  int status =
      g_application_run(G_APPLICATION(impl_->gtk_app), name_only[0] ? 1 : 0, name_only[0] ? name_only : nullptr);
  impl_->shut_down = true;
  // Quitting: the name goes first, so that a launch waiting now (or one not
  // yet delivered) becomes the next instance instead of being lost.
  if (impl_->launches) impl_->launches->release();
  // Scripts still running would outlive the program.
  process::end_captured_runs();
  // However the loop ended (Quit, a second Quit, a signal, a restart), an
  // install step that runs must end first, or the installed application
  // would be left half replaced. The windows go at once; the process waits.
  for (auto& [label, record] : impl_->windows)
    if (record->window) gtk_widget_hide(record->window);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  hold_install_steps();
  // The web processes have the module loaded; the program may end without
  // running any destructor.
  remove_web_extension(impl_->web_extension_folder);
  impl_->web_extension_folder.clear();
  if (impl_->activated && impl_->on_event) impl_->on_event(*this, RunEvent::exit);
  return impl_->exit_code ? impl_->exit_code : status;
}

void Application::activate() {
  if (impl_ && !impl_->activated && (!impl_->launches || impl_->launches->owner()))
    g_application_activate(G_APPLICATION(impl_->gtk_app));
}

}  // namespace shell
