#pragma once
// Putting window `main` away, and the application's activation policy.
#include "shell/app.hpp"

namespace zovrin {

// Regular: the application shows in the taskbar (the Dock on macOS);
// accessory: it does not. On Linux this is each window's skip-taskbar and
// skip-pager hints.
enum class ActivationPolicy { regular, accessory };

void set_activation_policy(shell::Application& app, ActivationPolicy policy);

// Hides window `main`, then the accessory policy; nothing when `main` is
// absent. Never fails.
void hide_main_window(const shell::AppHandle& app);

}  // namespace zovrin
