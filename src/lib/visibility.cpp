#include "zovrin/visibility.hpp"

#include "zovrin/window.hpp"

namespace zovrin {

void set_activation_policy(shell::Application& app, ActivationPolicy policy) {
  for (const auto& label : app.window_labels())
    if (auto window = app.get_window(label)) window->set_skip_taskbar(policy == ActivationPolicy::accessory);
}

void hide_main_window(const shell::AppHandle& app) {
  auto window = app->get_window(main_window_label);
  if (!window) return;
  window->hide();
  set_activation_policy(*app, ActivationPolicy::accessory);
}

}  // namespace zovrin
