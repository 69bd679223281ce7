#pragma once
// The command access table: resolved from one access capability over the
// permission manifests, at the time the application context is built.
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/result.hpp"

namespace zovrin::config {

// One permission listed by the capability: a manifest key and a permission
// or group identifier of that manifest ("default" for its default group).
struct PermissionRef {
  std::string_view manifest;
  std::string_view identifier;
};

struct Capability {
  std::vector<std::string> windows;         // window-label globs
  std::vector<std::string> webviews;        // webview-label globs
  bool local = true;                        // the application's own content
  std::vector<std::string> remote_origins;  // "https://<host>", in order
  std::vector<PermissionRef> permissions;
};

// The capability of this program: window `main`, local content and the
// three remote origins of the product.
Capability app_capability(std::string_view web_host, std::string_view second_host, std::string_view signin_host);

// The command key of `command` in manifest `manifest_key`.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Resolves the capability: every command a listed permission reaches gets
// one run of grants (one per origin) per listed permission reaching it.
// Fails with the parser's text when a window or origin pattern does not
// compile, or when a reference names nothing.
shell::Result<shell::acl::ResolvedAcl> resolve_capability(const shell::acl::ManifestTable& manifests,
                                                          const Capability& capability);

}  // namespace zovrin::config
