#pragma once
// Access control of the page-to-native command channel: permission
// manifests, resolved command grants and the admission check run on every
// page call.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/result.hpp"

namespace shell::acl {

// ---- Permission manifests -------------------------------------------------

struct PermissionRule {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scopes;
  std::optional<std::vector<nlohmann::json>> denied_scopes;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Permission identifiers of the same manifest, or "<manifest>:<group>"
  // references to another manifest's group; stored order, not sorted.
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::optional<nlohmann::json> global_scope_schema;
  // Byte-ordered by identifier (std::string compares as unsigned bytes).
  std::map<std::string, PermissionRule, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> named_groups;
};

// Byte-ordered by manifest key.
using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// ---- Compiled patterns ----------------------------------------------------

// A glob over a whole label, case-sensitive (fnmatch without flags).
class GlobPattern {
 public:
  static Result<GlobPattern> parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool literal_ = true;
};

// A remote origin: HTTPS, one exact host, the scheme's default port.
class RemoteOrigin {
 public:
  // Accepts "https://<host>" with an optional trailing "/".
  static Result<RemoteOrigin> parse(std::string_view pattern);
  // `url_host` as https_default_port_host gives it.
  bool matches_host(std::string_view url_host) const;
  const std::string& host() const { return host_; }

 private:
  std::string host_;  // lower case
};

// Splits a URL the way a browser does for the https scheme and tells
// whether it is https://<host> on the default port. Exposed for tests.
bool is_https_default_port_url_of(std::string_view url, std::string_view host);
// The host part of an https URL on the default port, or nothing.
std::optional<std::string_view> https_default_port_host(std::string_view url);

struct OriginContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::optional<RemoteOrigin> remote;  // set when kind == remote

  static OriginContext local() { return {}; }
  static OriginContext remote_origin(RemoteOrigin origin) { return {Kind::remote, std::move(origin)}; }
};

struct CommandGrant {
  OriginContext origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedAcl {
  CommandTable allowed;
  CommandTable denied;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope, std::less<>> global_scopes;
  // When set, the application's own (bare) commands go through the tables
  // like every plug-in command; when unset they are admitted unchecked.
  bool app_acl = false;
};

// Where a page call comes from: the application's own content, or a page
// identified by its current URL.
struct CallOrigin {
  bool local = true;
  std::string_view url;
  static CallOrigin local_content() { return {true, {}}; }
  static CallOrigin page(std::string_view url) { return {false, url}; }
};

class RuntimeAuthority {
 public:
  RuntimeAuthority(ManifestTable manifests, ResolvedAcl resolved);
  RuntimeAuthority(const RuntimeAuthority&) = delete;
  RuntimeAuthority& operator=(const RuntimeAuthority&) = delete;

  // The grants that admit the call, or the refusal text
  // "Command <key> not allowed by ACL". Never throws on any input.
  Result<std::vector<const CommandGrant*>> resolve_access(std::string_view key, std::string_view window_label,
                                                          std::string_view webview_label,
                                                          const CallOrigin& origin) const;

  const ManifestTable& manifests() const { return manifests_; }
  const ResolvedAcl& resolved() const { return resolved_; }

 private:
  using Index = std::unordered_map<std::string_view, const std::vector<CommandGrant>*>;
  ManifestTable manifests_;
  ResolvedAcl resolved_;
  // Hashed views of the ordered tables' keys: the check runs on every call.
  Index allowed_index_, denied_index_;
};

std::string not_allowed_message(std::string_view key);

}  // namespace shell::acl
