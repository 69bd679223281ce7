// Any payload or address: no crash, and a sign-in call only ever carries the
// address as one JSON string literal.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "zovrin/deep_link.hpp"

namespace {

void check(const std::vector<zovrin::DeepLinkAction>& actions) {
  const std::string prefix = "window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__(";
  for (const auto& action : actions) {
    if (action.kind == zovrin::DeepLinkAction::Kind::navigate) {
      if (action.text.empty() || action.text[0] != '/') std::abort();
      continue;
    }
    if (action.text.compare(0, prefix.size(), prefix) != 0 || action.text.back() != ')') std::abort();
    std::string literal = action.text.substr(prefix.size(), action.text.size() - prefix.size() - 1);
    // The whole argument is one JSON string, in printable ASCII.
    auto parsed = nlohmann::json::parse(literal, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_string()) std::abort();
    for (unsigned char c : literal)
      if (c < 0x20 || c > 0x7e) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  check(zovrin::plan_deep_link(text));
  // The same bytes as one address in a well-formed payload.
  std::string payload = nlohmann::json::array({text}).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  check(zovrin::plan_deep_link(payload));
  check(zovrin::plan_deep_link(
      nlohmann::json::array({"zovrin://auth" + text}).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)));
  return 0;
}
