#pragma once
// A page's call as the page wrote it: the command channel reads the text
// into its command and payload before anything else looks at it.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/page_call.hpp"
#include "shell/result.hpp"

namespace shell {

// The start of every refusal of a call that cannot be read.
inline constexpr std::string_view invalid_call_message = "invalid command message";

// How deep a value the page sends may nest: its arguments are read, copied
// and printed by code that recurses, on the main thread's stack.
inline constexpr std::size_t max_argument_depth = 128;

// The call once read: the command and what the page sent with it (null
// when it sent nothing).
struct CallText {
  std::string command;
  Payload payload = nlohmann::json(nullptr);
};

// The page's text {"id": n, "cmd": "...", "payload": value | "bytes": [...]}:
// one object, each key once, nothing else in it or after it, and no value
// nested deeper than max_argument_depth (the call's own object does not
// count). Anything else is refused with a text that starts with
// invalid_call_message.
Result<CallText> read_call(std::string_view text);

}  // namespace shell
