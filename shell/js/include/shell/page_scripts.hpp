#pragma once
// The shell's page-side API scripts, compiled in.
#include <span>
#include <string_view>

namespace shell {

// The ten scripts in injection order: core first, then launch at login,
// clipboard, deep link, dialog, global shortcut, notification, operating
// system, shell and updater. Each is one UTF-8 text for the main world.
std::span<const std::string_view> global_api_scripts();

}  // namespace shell
