#pragma once
// The Accessibility and Screen Recording permissions, inferred and
// requested without any permission interface, and the browser sign-in.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/result.hpp"
#include "zovrin/automation.hpp"

namespace zovrin {

struct PermissionStatus {
  bool accessibility = false;
  bool screen_recording = false;
};

struct PermissionRequestResult {
  bool granted = false;
  std::optional<bool> needs_manual;
};

// Keys in the order the page expects; an absent needsManual is left out.
void to_json(nlohmann::json& out, const PermissionStatus& status);
void to_json(nlohmann::json& out, const PermissionRequestResult& result);

inline constexpr std::string_view screen_recording_pane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
inline constexpr std::string_view accessibility_pane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Accessibility is true exactly when the desktop's probe succeeds.
PermissionStatus check_permissions(DesktopAutomation& desktop);

// Where a user grants the two permissions: macOS has its privacy panes;
// Linux has no settings page for either, so nothing is opened there.
enum class PermissionSettings { privacy_panes, none };
// For "screen" and "accessibility" opens the pane (where there are panes)
// and says the user must act; grants nothing.
PermissionRequestResult request_permission_on(PermissionSettings settings, std::string_view perm_type);
// The same with this platform's settings.
PermissionRequestResult request_permission(const shell::AppHandle& app, const std::string& perm_type);
// Opens https://<api host>/auth/desktop/<provider> for "apple" and "google".
shell::Result<void> open_browser_auth(const shell::AppHandle& app, const std::string& provider);

// The sign-in address of a provider, or nothing for any other name.
std::optional<std::string> sign_in_url(std::string_view provider);

}  // namespace zovrin
