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
};

// Makes HTTPS updaters from the context's `updater` settings and version,
// installing into `target`.
std::shared_ptr<Component> make_updater_component(InstallTarget target = installed_target());

// An updater object set up from the updater's own settings, or an error.
Result<std::shared_ptr<Updater>> updater(const AppHandle& app);

// Any thread: waits until no install step runs (and lets none start), then
// ends the event loop; when the shell has cleaned up, the executable taken
// at start-up is started anew and the process exits 0. Never returns.
[[noreturn]] void restart(const AppHandle& app);

}  // namespace shell
