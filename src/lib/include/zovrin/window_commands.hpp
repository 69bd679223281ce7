#pragma once
// Page commands on the application's window and identity. Each looks up
// window `main` at the call and does nothing when it is absent.
#include <string>

#include "shell/app_handle.hpp"

namespace zovrin {

// The package version in semantic-version form.
std::string get_version(shell::AppHandle app);

void minimize_window(shell::AppHandle app);
// Puts window `main` away through hide_main_window.
void hide_window(shell::AppHandle app);
// Restores a maximised window, maximises any other.
void maximize_window(shell::AppHandle app);
// Hands the page a reload and does not wait for it.
void reload_window(shell::AppHandle app);

inline constexpr const char* reload_script = "window.location.reload()";

}  // namespace zovrin
