#include "shell/acl.hpp"

#include <fnmatch.h>

namespace shell::acl {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_host_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// A lower-case DNS name: dot-separated labels of letters, digits and
// inner hyphens, no empty label, no trailing dot.
bool is_plain_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == host.npos ? host.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_host_label_char(c)) return false;
    if (dot == host.npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  if (pattern.empty()) return make_error("empty window pattern");
  GlobPattern out;
  out.text_ = std::string(pattern);
  if (out.text_.find('\0') != std::string::npos) return make_error("window pattern contains a NUL byte");
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == pattern.size()) return make_error("window pattern ends in a lone backslash");
      out.literal_ = false;
      ++i;
    } else if (c == '*' || c == '?') {
      out.literal_ = false;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j >= pattern.size()) return make_error("window pattern has an unclosed '['");
      out.literal_ = false;
      i = j;
    }
  }
  return out;
}

bool GlobPattern::matches(std::string_view label) const {
  if (literal_) return label == text_;
  if (label.find('\0') != std::string_view::npos) return false;
  std::string copy(label);
  return fnmatch(text_.c_str(), copy.c_str(), 0) == 0;
}

Result<RemoteOrigin> RemoteOrigin::parse(std::string_view pattern) {
  constexpr std::string_view prefix = "https://";
  if (pattern.substr(0, prefix.size()) != prefix)
    return make_error("origin pattern '" + std::string(pattern) + "' does not start with https://");
  std::string_view host = pattern.substr(prefix.size());
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  if (!is_plain_host(host))
    return make_error("origin pattern '" + std::string(pattern) + "' does not name a valid lower-case host");
  RemoteOrigin out;
  out.host_ = std::string(host);
  return out;
}

std::optional<std::string_view> https_default_port_host(std::string_view url) {
  // Only printable ASCII: a browser's committed URL is already in this form,
  // anything else is refused rather than guessed at.
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return std::nullopt;
  }
  std::size_t colon = url.find(':');
  if (colon == url.npos || !iequals_ascii(url.substr(0, colon), "https")) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' && rest[end] != '\\') ++end;
  std::string_view authority = rest.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != authority.npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return std::nullopt;  // IPv6 literal
  std::string_view host_part = authority;
  if (std::size_t c = authority.rfind(':'); c != authority.npos) {
    host_part = authority.substr(0, c);
    std::string_view port = authority.substr(c + 1);
    std::size_t i = 0;
    while (i < port.size() && port[i] == '0') ++i;
    std::string_view digits = port.substr(i);
    for (char d : digits)
      if (d < '0' || d > '9') return std::nullopt;
    // An empty port, or one whose value is 443, is the default port.
    if (!port.empty() && digits != "443") return std::nullopt;
  }
  return host_part;
}

bool is_https_default_port_url_of(std::string_view url, std::string_view host) {
  auto found = https_default_port_host(url);
  return found && iequals_ascii(*found, host);
}

bool RemoteOrigin::matches_host(std::string_view url_host) const { return iequals_ascii(url_host, host_); }

std::string not_allowed_message(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 32);
  out.append("Command ").append(key).append(" not allowed by ACL");
  return out;
}

namespace {

// `url_host` is the host of a remote call's https URL on the default port,
// or nothing when the call is local or its URL can match no remote origin.
bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label, bool local,
                   const std::optional<std::string_view>& url_host) {
  if (local) {
    if (grant.origin.kind != OriginContext::Kind::local) return false;
  } else {
    if (grant.origin.kind != OriginContext::Kind::remote || !grant.origin.remote || !url_host ||
        !grant.origin.remote->matches_host(*url_host))
      return false;
  }
  for (const auto& p : grant.webview_patterns)
    if (p.matches(webview_label)) return true;
  for (const auto& p : grant.window_patterns)
    if (p.matches(window_label)) return true;
  return false;
}

}  // namespace

RuntimeAuthority::RuntimeAuthority(ManifestTable manifests, ResolvedAcl resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {
  for (const auto& [key, grants] : resolved_.allowed) allowed_index_.emplace(key, &grants);
  for (const auto& [key, grants] : resolved_.denied) denied_index_.emplace(key, &grants);
}

Result<std::vector<const CommandGrant*>> RuntimeAuthority::resolve_access(std::string_view key,
                                                                          std::string_view window_label,
                                                                          std::string_view webview_label,
                                                                          const CallOrigin& origin) const {
  const bool app_command = key.substr(0, 7) != "plugin:";
  if (app_command && !resolved_.app_acl) return std::vector<const CommandGrant*>{};
  std::optional<std::string_view> url_host;
  if (!origin.local) url_host = https_default_port_host(origin.url);

  if (auto denied = denied_index_.find(key); denied != denied_index_.end())
    for (const auto& grant : *denied->second)
      if (grant_matches(grant, window_label, webview_label, origin.local, url_host))
        return make_error(not_allowed_message(key));

  auto allowed = allowed_index_.find(key);
  if (allowed == allowed_index_.end()) return make_error(not_allowed_message(key));
  const auto& grants = *allowed->second;
  std::vector<const CommandGrant*> admitting;
  for (const auto& grant : grants)
    if (grant_matches(grant, window_label, webview_label, origin.local, url_host)) {
      if (admitting.empty()) admitting.reserve(grants.size());
      admitting.push_back(&grant);
    }
  if (admitting.empty()) return make_error(not_allowed_message(key));
  return admitting;
}

}  // namespace shell::acl
