#pragma once
// System-wide keyboard shortcuts (an X11 key grab on the root window): the
// application's own, and those a page registers through
// `plugin:global-shortcut|register`, which last as long as its document.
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
  // The application's own shortcut; a page can neither take nor release it.
  // `accelerator` as "Super+Shift+K": modifiers Super (Command, Cmd),
  // Shift, Ctrl (Control, CmdOrCtrl, CommandOrControl), Alt (Option), in
  // any case and order, then one key (a character, an X key name, or
  // Space, Enter, Esc, ArrowUp...). Fails when the display has no global
  // keys (not X11), the key is unknown, this application already holds the
  // combination, or another client holds it.
  virtual Result<void> register_shortcut(const std::string& accelerator, Handler handler) = 0;
  // Whether this application holds the combination, by whomever and under
  // whatever spelling it was registered.
  virtual Result<bool> is_registered(const std::string& accelerator) = 0;
};

// Page calls, each with `shortcut` (an accelerator as above):
//   register {shortcut, handler}: `handler` is a callback id of the page's
//     `__ZOVRIN_INTERNALS__`; each press and release calls it with
//     {shortcut, state: "pressed" | "released"}. Resolves null. A page's
//     shortcut needs Ctrl, Alt or Super unless its key is F1-F35, and
//     cannot be one that the application or a page already holds.
//   unregister {shortcut}: releases one this document registered; anything
//     else is refused. Resolves null.
//   is_registered {shortcut}: resolves is_registered() above.
// A document's shortcuts are released when another document replaces it or
// its window goes.
std::shared_ptr<Component> make_global_shortcut_component();

}  // namespace shell
