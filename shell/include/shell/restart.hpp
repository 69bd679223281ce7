#pragma once
// The shell's hook for a restart (see shell::restart in app_updater.hpp).
#include "shell/app_handle.hpp"

namespace shell {

// Any thread: ends the event loop with status 0; once Application::run has
// cleaned up and the process exits, the installed executable is started.
void request_restart(const AppHandle& app);

}  // namespace shell
