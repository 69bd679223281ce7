#pragma once
// The application menu and the status-bar icon with its menu.
#include <string>
#include <string_view>

#include "shell/menu.hpp"

namespace zovrin {

inline constexpr std::string_view tray_tooltip = "Zovrin \u2014 Your AI Colleague";
inline constexpr std::string_view preferences_script = "window.__ZOVRIN_NAVIGATE__('/dashboard/profile')";

// Builds and installs the application menu, then listens to menu events.
shell::Result<void> setup_app_menu(shell::Application& app);
void handle_app_menu_event(shell::Application& app, const std::string& id);

// The tray menu, with the launch-at-login item's tick from `launch_at_login`.
shell::Menu build_tray_menu(shell::Application& app, bool launch_at_login);
// Reacts to the tray menu's items; `tray_id` is the icon whose menu it rebuilds.
void handle_tray_menu_event(shell::Application& app, const std::string& tray_id, const std::string& id);
void handle_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event);

// Steps of start-up: read launch at login, build the tray menu and icon, and
// listen to the tray menu.
shell::Result<void> setup_tray(shell::Application& app);

}  // namespace zovrin
