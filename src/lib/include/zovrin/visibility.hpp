#pragma once
// Showing and hiding window `main`, the application's activation policy,
// window events and the toggle shortcut.
#include <string_view>

#include "shell/app.hpp"

namespace zovrin {

// Regular: the application is in the task bar. Accessory: it is not (on
// Linux, window `main` skips the task bar and the pager).
enum class ActivationPolicy { regular, accessory };
void set_activation_policy(shell::Application& app, ActivationPolicy policy);

// Show and focus `main`, then the regular policy; nothing when it is absent.
void show_main_window(shell::Application& app);
// Hide `main`, then the accessory policy; nothing when it is absent.
void hide_main_window(shell::Application& app);

// Close requests hide the window; resizes tell the page the full-screen state.
void handle_window_event(shell::Application& app, std::string_view event);

// Command+Shift+K on macOS: Super stands for Command.
inline constexpr std::string_view toggle_window_shortcut = "Super+Shift+K";

enum class ShortcutState { pressed, released };
void toggle_main_window(shell::Application& app, ShortcutState state);

}  // namespace zovrin
