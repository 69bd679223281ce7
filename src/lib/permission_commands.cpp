#include "zovrin/permission_commands.hpp"

#include "zovrin/automation.hpp"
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

PermissionStatus check_permissions() { return PermissionStatus{run_script(FRONTMOST_APP_SCRIPT).ok(), false}; }

PermissionRequestResult request_permission(const shell::AppHandle&, const std::string& perm_type) {
  std::string_view pane;
  if (perm_type == "screen")
    pane = screen_recording_pane;
  else if (perm_type == "accessibility")
    pane = accessibility_pane;
  else
    return PermissionRequestResult{false, std::nullopt};
  (void)open_in_browser(pane);
  return PermissionRequestResult{false, true};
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
