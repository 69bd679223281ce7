#pragma once
// Menus of the application (its menu bar) and of the status-bar icon. Every
// chosen item with an id reaches the application's menu-event listeners.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

struct MenuItem {
  enum class Kind { item, separator, submenu, predefined };
  // The desktop's standard items, each with its own action.
  enum class Predefined {
    about,
    hide,
    hide_others,
    show_all,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    maximize,
    close_window
  };

  Kind kind = Kind::item;
  std::string id;
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+Q": Ctrl on Linux
  bool enabled = true;
  Predefined predefined = Predefined::about;
  std::vector<MenuItem> items;  // of a submenu

  static MenuItem item(std::string id, std::string text, std::string accelerator = {}, bool enabled = true) {
    MenuItem m;
    m.id = std::move(id);
    m.text = std::move(text);
    m.accelerator = std::move(accelerator);
    m.enabled = enabled;
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::separator;
    return m;
  }
  static MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = Kind::submenu;
    m.text = std::move(text);
    m.items = std::move(items);
    return m;
  }
  // `text` replaces the standard label (About's is the product name).
  static MenuItem standard(Predefined which, std::string text = {}) {
    MenuItem m;
    m.kind = Kind::predefined;
    m.predefined = which;
    m.text = std::move(text);
    return m;
  }
};

using Menu = std::vector<MenuItem>;

// Installs `menu` (a list of submenus) as the application's menu bar.
Result<void> set_app_menu(Application& app, const Menu& menu);

// The status-bar icon.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  enum class Button { left, right, middle } button = Button::left;
  enum class State { down, up } state = State::up;
  std::string id;
};

struct TrayOptions {
  Menu menu;
  std::string tooltip;
  Image icon;
  bool menu_on_left_click = false;
  std::function<void(Application&, const TrayIconEvent&)> on_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Creates an icon and gives its id. Without a status-bar host on the
  // desktop the icon waits, hidden, until one appears.
  virtual Result<std::string> create(const TrayOptions& options) = 0;
  virtual Result<void> set_menu(const std::string& id, const Menu& menu) = 0;
  // For tests: the menu items' texts and states of icon `id`, in order;
  // whether its menu is open; where the icon is on screen (x, y, w, h).
  virtual std::vector<std::pair<std::string, bool>> menu_texts(const std::string& id) const = 0;
  virtual bool menu_open(const std::string& id) const = 0;
  virtual std::optional<std::array<int, 4>> geometry(const std::string& id) const = 0;
};

std::shared_ptr<Component> make_tray_component();

}  // namespace shell
