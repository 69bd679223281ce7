#pragma once
// The page bridge script (assets/bridge.js), compiled in.
#include <string>
#include <string_view>

namespace zovrin {

// The fixed text, with the placeholder "__PLATFORM__" (quotes included).
std::string_view native_bridge_script();

// A copy of the fixed text in which every "__PLATFORM__" (quotes included)
// reads the platform name in double quotes, e.g. "linux". The name is a
// plain word and is not escaped.
std::string prepare_bridge_script(std::string_view platform);

}  // namespace zovrin
