#pragma once
// The updater as the application reaches it: a component that keeps how to
// make updater objects, and the restart into an installed update.
#include <functional>
#include <memory>

#include "shell/app.hpp"
#include "shell/updater.hpp"

namespace shell {

// Kept in the application's registry by the updater component.
struct UpdaterState {
  std::function<Result<std::shared_ptr<Updater>>(Application&)> make;
  InstallTarget target;  // what updates replace, and what a restart starts
};

// Makes HTTPS updaters from the context's `updater` settings and version,
// installing into `target`.
std::shared_ptr<Component> make_updater_component(InstallTarget target = installed_target());

// An updater object set up from the updater's own settings, or an error.
Result<std::shared_ptr<Updater>> updater(const AppHandle& app);

// Any thread: waits until no install step runs (and lets none start),
// starts the installed executable anew (the path taken at start-up, or
// the updater component's target) and ends the event loop; the
// process exits 0 once the shell has cleaned up, and the new one goes on
// when it has gone. Returns only when the new process cannot be started:
// the application then runs on, and the error says why.
Error restart(const AppHandle& app);

}  // namespace shell
