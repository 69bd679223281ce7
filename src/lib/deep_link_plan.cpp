#include <glib.h>

#include <nlohmann/json.hpp>

#include "zovrin/deep_link.hpp"
#include "zovrin/window.hpp"

namespace zovrin {

std::string sign_in_call(std::string_view address) {
  // A JSON string literal is the only form in which the address reaches the
  // page: nothing in it can act as script.
  std::string literal =
      nlohmann::json(std::string(address)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string call = "window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__(";
  call.append(literal).append(")");
  return call;
}

bool deep_link_admitted(const shell::acl::RuntimeAuthority& authority, std::string_view committed_url) {
  // Before the first commit there is no document to hand anything to; a
  // NUL would make the parser below see a shorter address than the table.
  if (committed_url.empty() || committed_url.find('\0') != std::string_view::npos) return false;
  const std::string url(committed_url);
  bool local = false;
  if (GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
    const char* host = g_uri_get_host(uri);
    local = shell::local_scheme == g_uri_get_scheme(uri) && host && shell::local_host == host;
    g_uri_unref(uri);
  }
  const auto origin = local ? shell::acl::CallOrigin::local_content() : shell::acl::CallOrigin::page(url);
  return authority.resolve_access(deep_link_command_key, main_window_label, main_window_label, origin).ok();
}

std::vector<DeepLinkAction> plan_deep_link(std::string_view payload) {
  std::vector<DeepLinkAction> out;
  auto list = nlohmann::json::parse(payload, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return out;
  for (const auto& item : list)
    if (!item.is_string()) return out;
  for (const auto& item : list) {
    const std::string& text = item.get_ref<const std::string&>();
    if (text.size() >= sign_in_prefix.size() && text.compare(0, sign_in_prefix.size(), sign_in_prefix) == 0) {
      out.push_back({DeepLinkAction::Kind::sign_in, sign_in_call(text)});
      continue;
    }
    if (text.find('\0') != std::string::npos) continue;
    GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr);
    if (!uri) continue;
    const char* host = g_uri_get_host(uri);
    std::string path = "/";
    path.append(host ? host : "").append(g_uri_get_path(uri));
    out.push_back({DeepLinkAction::Kind::navigate, std::move(path)});
    g_uri_unref(uri);
  }
  return out;
}

}  // namespace zovrin
