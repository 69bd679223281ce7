#pragma once
// The two ways the commands reach the operating system: an AppleScript run
// through `osascript`, and an address handed to the system opener.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace zovrin {

// The opener for addresses, chosen once per platform.
#if defined(__APPLE__)
inline constexpr std::string_view system_opener = "open";
#else
inline constexpr std::string_view system_opener = "xdg-open";
#endif

// How long one script run may last before it is stopped (setting
// ZOVRIN_SCRIPT_TIME_LIMIT): a script that never ends must not hold the
// main thread for good.
extern const std::chrono::milliseconds script_time_limit;

// How many bytes one script run may write to each of its outputs before it
// is stopped (setting ZOVRIN_SCRIPT_MAX_OUTPUT_BYTES, 64 MiB by default): a
// script that floods must not grow this process without bound.
extern const std::size_t script_max_output_bytes;

struct ScriptLimits {
  std::chrono::milliseconds time_limit = script_time_limit;
  std::size_t max_output_bytes = script_max_output_bytes;
};

// Runs `osascript -e SCRIPT` and waits. Exit status 0 gives the standard
// output, anything else the standard error, both decoded and trimmed; a
// failure to run gives the system's error text. A run past either limit is
// ended with everything it started and gives the limit's error text.
shell::Result<std::string> run_script(std::string_view script);
shell::Result<std::string> run_script(std::string_view script, std::chrono::milliseconds time_limit);
shell::Result<std::string> run_script(std::string_view script, const ScriptLimits& limits);

inline constexpr std::string_view option_like_target_message =
    "refusing to open a target that begins with \"-\": the opener would take it as an option";

// Starts the system opener with `target` as its one argument and returns
// once it has started; its outcome is never read. A target that begins
// with "-" is refused without starting anything.
shell::Result<void> open_in_browser(std::string_view target);

}  // namespace zovrin
