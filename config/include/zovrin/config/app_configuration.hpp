#pragma once
// The compiled-in configuration record handed to the shell.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zovrin::config {

// A content-security policy: one policy text or a map of directives.
using CspValue = std::variant<std::string, std::vector<std::pair<std::string, std::string>>>;

struct SecuritySettings {
  std::optional<CspValue> csp;
  std::optional<CspValue> dev_csp;
  bool freeze_prototype = false;
  // Either the flag form or the list of directives whose rewriting is off.
  std::variant<bool, std::vector<std::string>> dangerous_disable_asset_csp_modification = false;
  struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;
  } asset_protocol;
  // The plain pattern unless `isolation_dir` is set.
  std::optional<std::string> isolation_dir;
  std::vector<nlohmann::json> capabilities;
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
};

struct AppSection {
  std::vector<nlohmann::json> windows;  // none: window main is created in code
  SecuritySettings security;
  std::optional<nlohmann::json> tray_icon;
  bool with_global_api = true;
  bool mac_os_private_api = false;
  bool enable_gtk_app_id = false;
};

struct BuildSection {
  std::string frontend_dist = "../frontend-placeholder";
  std::optional<std::string> dev_url;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::vector<std::string> features;
  bool remove_unused_commands = false;
};

struct BundleSection {
  bool active = true;
  std::vector<std::string> icon;
  bool create_updater_artifacts = false;
  bool use_local_tools_dir = false;
  std::vector<nlohmann::json> file_associations;
  nlohmann::json platforms = nlohmann::json::object();  // target records at their defaults
};

// A component's name to its settings.
using PluginSettings = std::map<std::string, nlohmann::json, std::less<>>;

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  PluginSettings plugins;
};

// What the `updater` entry of PluginSettings gives the updater.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};
// Reads `endpoints` and `pubkey`; `active` and `dialog` are carried and ignored.
std::optional<UpdaterSettings> updater_settings(const PluginSettings& plugins);
// The URL schemes of the `deep-link` entry.
std::vector<std::string> deep_link_schemes(const PluginSettings& plugins);

// Parts of the record, in assembly order.
AppSection make_app_section();
BuildSection make_build_section();
BundleSection make_bundle_section();
PluginSettings make_plugin_settings();

// Dashboard address (https://<web host>/dashboard) and the report link.
std::string dashboard_url();
std::string report_link();

}  // namespace zovrin::config
