// Every page call's text: no crash, a refusal always says what it refuses,
// and what is read keeps to the reader's promises: nothing nested deeper
// than the limit, and a call written back from what was read reads again to
// the same command and payload.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "shell/call_text.hpp"

namespace {

using Json = nlohmann::json;

// The payload itself is at depth 0; an object or a list in it adds one.
std::size_t depth(const Json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& item : value) deepest = std::max(deepest, depth(item));
  return value.is_structured() ? deepest + 1 : 0;
}

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = shell::read_call(text);
  if (!call) {
    require(call.error().starts_with(shell::invalid_call_message));
    return 0;
  }
  // The strict printer throws on text that is not UTF-8.
  Json again = {{"id", 0}, {"cmd", call->command}};
  if (const auto* raw = std::get_if<shell::RawBytes>(&call->payload)) {
    again["bytes"] = *raw;
  } else {
    const Json& payload = std::get<Json>(call->payload);
    require(depth(payload) <= shell::max_argument_depth);
    again["payload"] = payload;
  }
  auto reread = shell::read_call(again.dump(-1, ' ', true, Json::error_handler_t::strict));
  require(reread.ok() && reread->command == call->command && reread->payload == call->payload);
  // Nothing may follow the call.
  require(!shell::read_call(std::string(text) + "0").ok());
  return 0;
}
