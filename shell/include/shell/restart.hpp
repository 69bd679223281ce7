#pragma once
// The shell's hook for a restart (see shell::restart in app_updater.hpp).
#include "shell/app_handle.hpp"

namespace shell {

// Any thread: ends the event loop with status 0 (the new process has
// already been started and waits for this one to end).
void request_restart(const AppHandle& app);

}  // namespace shell
