#pragma once
// Restarting the program: the process that restarts starts the new one and
// ends; the new one waits until the old one has gone (restart.cpp). The
// restart into an installed update itself is shell::restart
// (app_updater.hpp).
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

// In a program a restart started: waits, for a while at most, until the
// process that started it has ended. Does nothing otherwise.
void wait_for_restarting_process();

// Before the event loop runs: starts `executable` with `args` in this
// process's place and ends this process with status 0. Returns only when
// the executable cannot be started, and says why.
Error hand_over_to(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace shell
