#include <glib.h>

#include <nlohmann/json.hpp>

#include "zovrin/deep_link.hpp"

namespace zovrin {

std::string sign_in_call(std::string_view address) {
  // A JSON string literal is the only form in which the address reaches the
  // page: nothing in it can act as script.
  std::string literal = nlohmann::json(std::string(address)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string call = "window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__(";
  call.append(literal).append(")");
  return call;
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
