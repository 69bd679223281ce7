#include "zovrin/bridge_script.hpp"

#include <cstddef>

// Linked in by zovrin_embed.
extern "C" const unsigned char zovrin_bridge_js[], zovrin_bridge_js_end[];

namespace zovrin {

std::string_view native_bridge_script() {
  return {reinterpret_cast<const char*>(zovrin_bridge_js),
          static_cast<std::size_t>(zovrin_bridge_js_end - zovrin_bridge_js)};
}

std::string prepare_bridge_script(std::string_view platform) {
  constexpr std::string_view placeholder = "\"__PLATFORM__\"";
  std::string replacement;
  replacement.reserve(platform.size() + 2);
  replacement.append(1, '"').append(platform).append(1, '"');

  const std::string_view fixed = native_bridge_script();
  std::string prepared;
  prepared.reserve(fixed.size() + replacement.size());
  std::size_t from = 0;
  for (std::size_t at = fixed.find(placeholder); at != std::string_view::npos; at = fixed.find(placeholder, from)) {
    prepared.append(fixed.substr(from, at - from)).append(replacement);
    from = at + placeholder.size();
  }
  prepared.append(fixed.substr(from));
  return prepared;
}

}  // namespace zovrin
