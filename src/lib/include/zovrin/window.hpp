#pragma once
// Window `main`: the dashboard page with the bridge script, kept inside the
// allowed origins.
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace zovrin {

inline constexpr std::string_view main_window_label = "main";

// The platform name the bridge script reports to the page.
#if defined(__APPLE__)
inline constexpr std::string_view platform_name = "macos";
#else
inline constexpr std::string_view platform_name = "linux";
#endif

// True keeps the navigation in the window; anything else is refused and
// handed to the system on a thread of its own.
bool allow_navigation(std::string_view url);
// allow_navigation's verdict alone, with no hand-off.
bool navigation_permitted(std::string_view url);
// The hand-off thread's body: opens the address with the system, result dropped.
void hand_off_navigation(std::string url);

// Window `main` on the dashboard with the prepared bridge script.
shell::WindowOptions main_window_options(const std::string& bridge_script);

}  // namespace zovrin
