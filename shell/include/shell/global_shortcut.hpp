#pragma once
// System-wide keyboard shortcuts (an X11 key grab on the root window).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

enum class ShortcutState { pressed, released };

class GlobalShortcut {
 public:
  using Handler = std::function<void(Application&, const std::string& shortcut, ShortcutState)>;
  virtual ~GlobalShortcut() = default;
  // `accelerator` as "Super+Shift+K": modifiers Super, Shift, Ctrl (or
  // CmdOrCtrl), Alt, then one key. Fails when the display has no global
  // keys (not X11), the key is unknown, or another client holds it.
  virtual Result<void> register_shortcut(const std::string& accelerator, Handler handler) = 0;
};

std::shared_ptr<Component> make_global_shortcut_component();

}  // namespace shell
