#pragma once
// The permission manifests of the application, its plug-ins and the shell's
// core, built from a compact description of each.
#include <array>
#include <string_view>

#include "shell/acl.hpp"

namespace zovrin::config {

// The application's own page commands, in the order its permission lists them.
inline constexpr std::array<std::string_view, 24> page_commands = {"get_version",
                                                                   "minimize_window",
                                                                   "maximize_window",
                                                                   "hide_window",
                                                                   "reload_window",
                                                                   "check_permissions",
                                                                   "request_permission",
                                                                   "check_for_updates",
                                                                   "install_update",
                                                                   "send_notification",
                                                                   "open_browser_auth",
                                                                   "run_applescript",
                                                                   "get_frontmost_app",
                                                                   "get_active_window_title",
                                                                   "type_text",
                                                                   "press_key",
                                                                   "activate_app",
                                                                   "get_running_apps",
                                                                   "open_url",
                                                                   "get_browser_tab",
                                                                   "clipboard_read",
                                                                   "clipboard_write",
                                                                   "get_launch_at_login",
                                                                   "set_launch_at_login"};

// The name the shell gives its own version query in the core `app` area.
inline constexpr std::string_view shell_version_command = "shell_version";

// Key of the application's own manifest.
inline constexpr std::string_view app_manifest_key = "__app-acl__";

shell::acl::ManifestTable build_manifest_table();

// "set_focus" -> "set-focus".
std::string name_part(std::string_view command);

}  // namespace zovrin::config
