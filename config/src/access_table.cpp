/*
 * Builds the application's capability and resolves it against a manifest table into per-command
 * grants. app_capability names the main window, local content and three HTTPS hosts, together with
 * a fixed list of permission references. resolve_capability parses the window and webview globs
 * and the origins. It then expands each reference through expand, which walks default and named
 * groups recursively and turns allowed commands into keys via command_key. Each reached key gets
 * one grant per origin, and each grant carries every window and webview pattern. Any parse or
 * expansion error ends the whole resolution with that error.
 */
#include "zovrin/config/access_table.hpp"

#include <set>

#include "zovrin/config/manifests.hpp"

namespace zovrin::config {

using shell::Error;
using shell::make_error;
using shell::Result;
using namespace shell::acl;

Capability app_capability(std::string_view web_host, std::string_view second_host, std::string_view signin_host) {
  Capability cap;
  cap.windows = {"main"};
  cap.local = true;
  for (auto host : {web_host, second_host, signin_host}) cap.remote_origins.push_back("https://" + std::string(host));
  // Each pair is a manifest key and an identifier. Both must exist in the manifest table, or
  // resolve_capability fails with "unknown manifest" or "unknown permission".
  cap.permissions = {
      {app_manifest_key, "allow-app-commands"},
      {"core", "default"},
      {"core:window", "allow-close"},
      {"core:window", "allow-hide"},
      {"core:window", "allow-maximize"},
      {"core:window", "allow-minimize"},
      {"core:window", "allow-set-focus"},
      {"core:window", "allow-show"},
      {"core:window", "allow-unmaximize"},
      {"core:window", "allow-is-maximized"},
      {"core:window", "allow-is-visible"},
      {"core:app", "allow-name"},
      {"core:app", "allow-version"},
      {"autostart", "allow-enable"},
      {"autostart", "allow-disable"},
      {"autostart", "allow-is-enabled"},
      {"clipboard-manager", "allow-read-text"},
      {"clipboard-manager", "allow-write-text"},
      {"deep-link", "default"},
      {"deep-link", "allow-get-current"},
      {"dialog", "allow-open"},
      {"dialog", "allow-save"},
      {"global-shortcut", "allow-is-registered"},
      {"global-shortcut", "allow-register"},
      {"global-shortcut", "allow-unregister"},
      {"notification", "default"},
      {"notification", "allow-notify"},
      {"notification", "allow-is-permission-granted"},
      {"notification", "allow-request-permission"},
      {"os", "allow-platform"},
      {"os", "allow-version"},
      {"shell", "allow-open"},
      {"updater", "allow-check"},
      {"updater", "allow-download-and-install"},
  };
  return cap;
}

// For example, manifest "core:window" with command "close" gives "plugin:window|close", and
// "dialog" with "open" gives "plugin:dialog|open". Commands of the application's own manifest stay
// bare.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == app_manifest_key) return std::string(command);
  std::string_view group = manifest_key;
  if (group.substr(0, 5) == "core:") group.remove_prefix(5);
  std::string key = "plugin:";
  key.append(group).append("|").append(command);
  return key;
}

namespace {

using Reached = std::set<std::string>;  // command keys, each once per listed permission

// Expands a permission or group of `manifest_key` into the command keys it
// allows. `depth` guards against a group that names itself.
Result<void> expand(const ManifestTable& manifests, std::string_view manifest_key, std::string_view identifier,
                    Reached& reached, int depth) {
  // Recursion deeper than 8 levels fails, so a group that reaches itself stops with an error
  // instead of recursing without end.
  if (depth > 8) return make_error("permission groups nest too deeply at " + std::string(identifier));
  auto manifest = manifests.find(manifest_key);
  if (manifest == manifests.end()) return make_error("unknown manifest '" + std::string(manifest_key) + "'");
  const PermissionGroup* group = nullptr;
  // The default group is taken only for identifier "default" when the manifest has one. Otherwise
  // named groups are searched, also for "default". A group wins over a permission with the same
  // identifier.
  if (identifier == "default" && manifest->second.default_group) {
    group = &*manifest->second.default_group;
  } else if (auto named = manifest->second.named_groups.find(identifier);
             named != manifest->second.named_groups.end()) {
    group = &named->second;
  }
  if (group) {
    for (const auto& member : group->members) {
      // "<manifest>:<group>" names another manifest's group.
      std::size_t colon = member.rfind(':');
      Result<void> r = colon == std::string::npos
                           ? expand(manifests, manifest_key, member, reached, depth + 1)
                           : expand(manifests, std::string_view(member).substr(0, colon),
                                    std::string_view(member).substr(colon + 1), reached, depth + 1);
      // The first failing member stops the walk. Keys already in `reached` are discarded by the
      // caller on error.
      if (!r) return r;
    }
    return {};
  }
  auto rule = manifest->second.permissions.find(identifier);
  if (rule == manifest->second.permissions.end())
    return make_error("unknown permission '" + std::string(manifest_key) + ":" + std::string(identifier) + "'");
  // Only allowed_commands feed the set, which drops duplicate keys. Denied commands, scopes and
  // platforms are not read here.
  for (const auto& command : rule->second.allowed_commands) reached.insert(command_key(manifest_key, command));
  return {};
}

}  // namespace

Result<ResolvedAcl> resolve_capability(const ManifestTable& manifests, const Capability& capability) {
  std::vector<GlobPattern> windows, webviews;
  for (const auto& text : capability.windows) {
    auto p = GlobPattern::parse(text);
    if (!p) return Error{p.error()};
    windows.push_back(std::move(*p));
  }
  for (const auto& text : capability.webviews) {
    auto p = GlobPattern::parse(text);
    if (!p) return Error{p.error()};
    webviews.push_back(std::move(*p));
  }
  std::vector<OriginContext> origins;
  // The local origin, when enabled, comes first in every key's grant list.
  if (capability.local) origins.push_back(OriginContext::local());
  for (const auto& text : capability.remote_origins) {
    auto origin = RemoteOrigin::parse(text);
    if (!origin) return Error{origin.error()};
    origins.push_back(OriginContext::remote_origin(std::move(*origin)));
  }

  ResolvedAcl resolved;
  // With an application manifest, own commands are checked like plug-in ones.
  resolved.app_acl = manifests.contains(app_manifest_key);
  for (const auto& ref : capability.permissions) {
    // The set is fresh per reference. A key reached by two references therefore gets two rounds of
    // grants, one per origin each time.
    Reached reached;
    if (auto r = expand(manifests, ref.manifest, ref.identifier, reached, 0); !r) return Error{r.error()};
    for (const auto& key : reached) {
      auto& grants = resolved.allowed[key];
      // Every grant shares the same patterns and carries no scope.
      for (const auto& origin : origins) grants.push_back(CommandGrant{origin, windows, webviews, std::nullopt});
    }
  }
  return resolved;
}

}  // namespace zovrin::config
