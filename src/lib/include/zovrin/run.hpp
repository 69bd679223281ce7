#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "zovrin/config/context.hpp"
#include "zovrin/window.hpp"

namespace zovrin {

// What the start-up may take in place of the program's own, for the
// end-to-end tests; the defaults are what run() starts.
struct StartOptions {
  // The first address of window main; empty: the dashboard.
  std::string main_url;
  // The label window main is made under; another one leaves main absent.
  std::string main_label = std::string(main_window_label);
  // Window main's navigation policy (shell::WindowOptions).
  std::function<bool(std::string_view)> on_navigation = allow_navigation;
  std::function<bool(std::string_view)> permits = navigation_permitted;
  // Each takes the place of the program's component of its name, or
  // follows them.
  std::vector<std::shared_ptr<shell::Component>> components;
  // One instance per session bus and the toggle shortcut's key grab: off
  // where processes share the bus and the display.
  bool single_instance = true;
  bool toggle_shortcut = true;
  // The Accessibility probe and the update schedule after start-up.
  bool startup_checks = true;
};

// Assembles the application, runs it until its event loop ends and ends
// the process with the loop's status.
[[noreturn]] void run();

// What run() builds the application with: the components in their order,
// the setup hook and the command dispatcher.
shell::Builder application_builder(StartOptions options = {});

// The setup hook: runs once when the event loop is ready.
shell::Result<void> setup(shell::Application& app, const StartOptions& options = {});

// A re-opened application with no visible window shows window `main`.
void handle_run_event(shell::Application& app, shell::RunEvent event);
// A second launch brings window `main` forward; its arguments are not read.
void on_second_instance(shell::Application& app, const std::vector<std::string>& args, const std::string& cwd);

// What the shell is built from, made from the application context.
shell::Context to_shell_context(config::AppContext context);

}  // namespace zovrin
