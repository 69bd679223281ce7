#pragma once
#include "shell/app.hpp"
#include "zovrin/config/context.hpp"

namespace zovrin {

// Assembles the application and runs it until its event loop ends.
void run();

// The setup hook: runs once when the event loop is ready.
shell::Result<void> setup(shell::Application& app);

// What the shell is built from, made from the application context.
shell::Context to_shell_context(config::AppContext context);

}  // namespace zovrin
