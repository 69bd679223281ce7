#include "zovrin/permission_commands.hpp"

#include "zovrin/config/build_settings.hpp"
#include "zovrin/script.hpp"

namespace zovrin {

void to_json(nlohmann::json& out, const PermissionStatus& status) {
  // nlohmann::json keeps object keys sorted, which is also the order the
  // page expects here.
  out = nlohmann::json::object();
  out["accessibility"] = status.accessibility;
  out["screenRecording"] = status.screen_recording;
}

void to_json(nlohmann::json& out, const PermissionRequestResult& result) {
  out = nlohmann::json::object();
  out["granted"] = result.granted;
  if (result.needs_manual) out["needsManual"] = *result.needs_manual;
}

PermissionStatus check_permissions(DesktopAutomation& desktop) {
  return PermissionStatus{desktop.can_drive_desktop(), false};
}

PermissionRequestResult request_permission_on(PermissionSettings settings, std::string_view perm_type) {
  std::string_view pane;
  if (perm_type == "screen")
    pane = screen_recording_pane;
  else if (perm_type == "accessibility")
    pane = accessibility_pane;
  else
    return PermissionRequestResult{false, std::nullopt};
  if (settings == PermissionSettings::privacy_panes) (void)open_in_browser(pane);
  return PermissionRequestResult{false, true};
}

PermissionRequestResult request_permission(const shell::AppHandle&, const std::string& perm_type) {
#if defined(__APPLE__)
  return request_permission_on(PermissionSettings::privacy_panes, perm_type);
#else
  return request_permission_on(PermissionSettings::none, perm_type);
#endif
}

std::optional<std::string> sign_in_url(std::string_view provider) {
  if (provider != "apple" && provider != "google") return std::nullopt;
  return "https://" + std::string(config::settings::api_host) + "/auth/desktop/" + std::string(provider);
}

shell::Result<void> open_browser_auth(const shell::AppHandle&, const std::string& provider) {
  auto url = sign_in_url(provider);
  if (!url) return shell::Error{"Unknown provider: " + provider};
  return open_in_browser(*url);
}

}  // namespace zovrin
