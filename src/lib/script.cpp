#include "zovrin/script.hpp"

#include <array>

#include "shell/process.hpp"
#include "shell/text.hpp"

namespace zovrin {

const std::chrono::milliseconds script_time_limit = std::chrono::seconds(ZOVRIN_SCRIPT_TIME_LIMIT);
const std::size_t script_max_output_bytes = std::size_t{ZOVRIN_SCRIPT_MAX_OUTPUT_BYTES};

namespace {
std::string decoded_and_trimmed(const std::string& bytes) {
  const auto text = shell::text::decode_utf8_lossy(bytes);
  return std::string(shell::text::trim_white_space(text));
}
}  // namespace

shell::Result<std::string> run_script(std::string_view script) { return run_script(script, ScriptLimits{}); }

shell::Result<std::string> run_script(std::string_view script, std::chrono::milliseconds time_limit) {
  return run_script(script, ScriptLimits{.time_limit = time_limit});
}

shell::Result<std::string> run_script(std::string_view script, const ScriptLimits& limits) {
  const std::array<std::string_view, 2> args{"-e", script};
  auto run = shell::process::run_captured("osascript", args, limits.time_limit, limits.max_output_bytes);
  if (!run) return shell::Error{run.error()};
  if (run->exited_with_zero()) return decoded_and_trimmed(run->standard_output);
  return shell::Error{decoded_and_trimmed(run->standard_error)};
}

shell::Result<void> open_in_browser(std::string_view target) {
  // The opener would read a leading "-" as an option (`open -aTerminal`
  // starts an application), so such a text is no address to hand over.
  if (target.starts_with('-')) return shell::Error{std::string(option_like_target_message)};
  const std::array<std::string_view, 1> args{target};
  return shell::process::spawn_detached(system_opener, args);
}

}  // namespace zovrin
