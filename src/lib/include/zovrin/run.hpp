#pragma once
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "zovrin/config/context.hpp"

namespace zovrin {

// Assembles the application, runs it until its event loop ends and ends
// the process with the loop's status.
[[noreturn]] void run();

// What run() builds the application with: the components in their order,
// the setup hook and the command dispatcher.
shell::Builder application_builder();

// The setup hook: runs once when the event loop is ready.
shell::Result<void> setup(shell::Application& app);

// A re-opened application with no visible window shows window `main`.
void handle_run_event(shell::Application& app, shell::RunEvent event);
// A second launch brings window `main` forward; its arguments are not read.
void on_second_instance(shell::Application& app, const std::vector<std::string>& args, const std::string& cwd);

// What the shell is built from, made from the application context.
shell::Context to_shell_context(config::AppContext context);

}  // namespace zovrin
