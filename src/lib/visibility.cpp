#include "zovrin/visibility.hpp"

#include "zovrin/window.hpp"

namespace zovrin {

void set_activation_policy(shell::Application& app, ActivationPolicy policy) {
  for (const auto& label : app.window_labels())
    if (auto window = app.get_window(label)) window->set_skip_taskbar(policy == ActivationPolicy::accessory);
}

void show_main_window(shell::Application& app) {
  auto window = app.get_window(main_window_label);
  if (!window) return;
  window->show();
  window->set_focus();
  set_activation_policy(app, ActivationPolicy::regular);
}

void hide_main_window(shell::Application& app) {
  auto window = app.get_window(main_window_label);
  if (!window) return;
  window->hide();
  set_activation_policy(app, ActivationPolicy::accessory);
}

void handle_window_event(shell::Application& app, std::string_view event) {
  if (event == "close-requested") return hide_main_window(app);
  if (event == "resized") {
    if (auto window = app.get_window(main_window_label)) app.emit("fullscreen-changed", window->is_fullscreen());
  }
}

void toggle_main_window(shell::Application& app, ShortcutState state) {
  if (state != ShortcutState::pressed) return;
  auto window = app.get_window(main_window_label);
  if (window && window->is_visible())
    hide_main_window(app);
  else
    show_main_window(app);
}

}  // namespace zovrin
