/*
 * Supplies the fixed configuration sections and plug-in settings, and reads updater and deep-link
 * settings back out of a PluginSettings map. The readers tolerate missing or mistyped entries by
 * returning empty results instead of failing.
 */
#include "zovrin/config/app_configuration.hpp"

#include "zovrin/config/build_settings.hpp"

namespace zovrin::config {

AppSection make_app_section() { return AppSection{}; }

BuildSection make_build_section() { return BuildSection{}; }

BundleSection make_bundle_section() {
  BundleSection bundle;
  bundle.icon = {"icons/icon.png", "icons/icon.ico", "../assets/icon.icns"};
  return bundle;
}

PluginSettings make_plugin_settings() {
  PluginSettings plugins;
  // Stored as desktop.schemes, the nesting that deep_link_schemes reads back.
  plugins.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", {"zovrin"}}}}});
  nlohmann::json updater = nlohmann::json::object();
  updater["active"] = true;
  updater["dialog"] = false;
  // The endpoint and public key come from build settings; endpoints is a one-element array.
  updater["endpoints"] = nlohmann::json::array({std::string(settings::update_endpoint)});
  updater["pubkey"] = std::string(settings::updater_pubkey);
  plugins.emplace("updater", std::move(updater));
  return plugins;
}

// Returns nothing only when the entry is missing or not an object. An object without usable fields
// still gives settings, with empty endpoints and pubkey. Non-string endpoints are skipped.
std::optional<UpdaterSettings> updater_settings(const PluginSettings& plugins) {
  auto it = plugins.find("updater");
  if (it == plugins.end() || !it->second.is_object()) return std::nullopt;
  const auto& entry = it->second;
  UpdaterSettings out;
  if (auto e = entry.find("endpoints"); e != entry.end() && e->is_array())
    for (const auto& v : *e)
      if (v.is_string()) out.endpoints.push_back(v.get<std::string>());
  if (auto k = entry.find("pubkey"); k != entry.end() && k->is_string()) out.pubkey = k->get<std::string>();
  return out;
}

std::vector<std::string> deep_link_schemes(const PluginSettings& plugins) {
  std::vector<std::string> out;
  auto it = plugins.find("deep-link");
  if (it == plugins.end()) return out;
  // contains is checked before the lookup, so only an existing key is indexed.
  const auto* desktop = it->second.is_object() && it->second.contains("desktop") ? &it->second["desktop"] : nullptr;
  if (!desktop || !desktop->is_object() || !desktop->contains("schemes")) return out;
  // Elements that are not strings are skipped.
  for (const auto& s : (*desktop)["schemes"])
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

std::string dashboard_url() { return "https://" + std::string(settings::web_host) + "/dashboard"; }

std::string report_link() {
  // The subject is already percent-encoded, so it is appended as is.
  return "mailto:" + std::string(settings::report_contact) + "?subject=Report%20Inappropriate%20AI%20Content";
}

}  // namespace zovrin::config
