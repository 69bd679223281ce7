#include "zovrin/menus.hpp"

#include "shell/launch_at_login.hpp"
#include "zovrin/config/app_configuration.hpp"
#include "zovrin/script.hpp"
#include "zovrin/updates.hpp"
#include "zovrin/visibility.hpp"
#include "zovrin/window.hpp"

namespace zovrin {

using shell::MenuItem;
using P = MenuItem::Predefined;

shell::Result<void> setup_app_menu(shell::Application& app) {
  shell::Menu menu = {
      MenuItem::submenu(
          "Zovrin", {MenuItem::standard(P::about, "Zovrin"), MenuItem::separator(),
                     MenuItem::item("prefs", "Preferences\u2026", "CmdOrCtrl+,"), MenuItem::separator(),
                     MenuItem::standard(P::hide), MenuItem::standard(P::hide_others), MenuItem::standard(P::show_all),
                     MenuItem::separator(), MenuItem::item("app_quit", "Quit Zovrin", "CmdOrCtrl+Q")}),
      MenuItem::submenu("Edit", {MenuItem::standard(P::undo), MenuItem::standard(P::redo), MenuItem::separator(),
                                 MenuItem::standard(P::cut), MenuItem::standard(P::copy), MenuItem::standard(P::paste),
                                 MenuItem::standard(P::select_all)}),
      MenuItem::submenu("Window", {MenuItem::standard(P::minimize), MenuItem::standard(P::maximize),
                                   MenuItem::separator(), MenuItem::standard(P::close_window)}),
      MenuItem::submenu("Help", {MenuItem::item("report_ai", "Report Inappropriate AI Content\u2026")}),
  };
  if (auto r = shell::set_app_menu(app, menu); !r) return r;
  app.on_menu_event(handle_app_menu_event);
  return {};
}

void handle_app_menu_event(shell::Application& app, const std::string& id) {
  if (id == "prefs") {
    show_main_window(app);
    if (auto window = app.get_window(main_window_label)) window->eval(std::string(preferences_script));
  } else if (id == "app_quit") {
    app.exit(0);
  } else if (id == "report_ai") {
    (void)open_in_browser(config::report_link());
  }
}

shell::Menu build_tray_menu(shell::Application& app, bool launch_at_login) {
  return {
      MenuItem::item("open", "Open Zovrin"),
      MenuItem::separator(),
      MenuItem::item("updates", "Check for Updates"),
      MenuItem::item("launch_at_login", launch_at_login ? "Launch at Login \u2713" : "Launch at Login"),
      MenuItem::separator(),
      MenuItem::item("tray_report_ai", "Report Inappropriate AI Content\u2026"),
      MenuItem::separator(),
      MenuItem::item("version", "Version " + app.context().version.to_string(), {}, false),
      MenuItem::separator(),
      MenuItem::item("quit", "Quit Zovrin"),
  };
}

namespace {

bool launch_at_login_on(shell::Application& app) {
  auto registration = app.state<shell::LaunchAtLogin>();
  if (!registration) return false;
  auto on = registration->is_enabled();
  return on.ok() && *on;
}

}  // namespace

void handle_tray_menu_event(shell::Application& app, const std::string& tray_id, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id == "tray_report_ai") {
    (void)open_in_browser(config::report_link());
  } else if (id == "launch_at_login") {
    if (auto registration = app.state<shell::LaunchAtLogin>()) {
      auto on = registration->is_enabled();
      if (on.ok() && *on)
        (void)registration->disable();
      else
        (void)registration->enable();
    }
    auto menu = build_tray_menu(app, launch_at_login_on(app));
    if (auto tray = app.state<shell::Tray>()) (void)tray->set_menu(tray_id, menu);
  } else if (id == "updates") {
    shell::spawn(check_updates_silently(app.handle()));
  }
}

void handle_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::TrayIconEvent::Button::left &&
      event.state == shell::TrayIconEvent::State::up)
    show_main_window(app);
}

shell::Result<void> setup_tray(shell::Application& app) {
  const bool on = launch_at_login_on(app);
  auto tray = app.state<shell::Tray>();
  if (!tray) return shell::Error{"the tray component is not registered"};
  shell::TrayOptions options;
  options.menu = build_tray_menu(app, on);
  options.tooltip = std::string(tray_tooltip);
  options.icon = app.context().default_window_icon;
  options.menu_on_left_click = false;
  options.on_event = handle_tray_icon_event;
  auto id = tray->create(options);
  if (!id) return shell::Error{id.error()};
  app.on_menu_event([tray_id = *id](shell::Application& owner, const std::string& item) {
    handle_tray_menu_event(owner, tray_id, item);
  });
  return {};
}

}  // namespace zovrin
