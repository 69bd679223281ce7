#pragma once
// Starting system tools directly (no shell between), with an argument list.
// A child gets standard input, output and error and no other descriptor of
// ours, whatever the libraries in this process left open.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::process {

// This process's arguments as the system gave them, the program first.
std::vector<std::string> own_arguments();

// "DESCRIPTION (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_message(int errnum);

// An argument with a NUL byte cannot reach a process; nothing is started.
inline constexpr std::string_view nul_byte_message = "nul byte found in provided data";

// The error of a run that outlived its time limit.
std::string time_limit_message(std::string_view program, std::chrono::milliseconds limit);

// The error of a run that wrote more than `limit` bytes to one output
// (`stream`: "standard output" or "standard error").
std::string output_limit_message(std::string_view program, std::string_view stream, std::size_t limit);

struct Captured {
  int wait_status = 0;  // as waitpid reports it
  std::string standard_output;
  std::string standard_error;

  bool exited_with_zero() const noexcept;
};

// Starts `program`, found on PATH, with `args` after it; standard input is
// the null device and both outputs are captured. Waits until the child has
// ended and both outputs are closed. At `time_limit` the child's process
// group is killed and reaped and the run fails with time_limit_message; the
// same happens with output_limit_message as soon as one output would hold
// more than `max_output_bytes`, so a flood never holds more than that.
Result<Captured> run_captured(std::string_view program, std::span<const std::string_view> args,
                              std::chrono::milliseconds time_limit, std::size_t max_output_bytes);

// The program is ending (end_captured_runs): run_captured starts nothing.
inline constexpr std::string_view ending_message = "the program is ending";

// For the end of the program, whose threads are not stopped: ends every
// child that run_captured waits for, with its process group (the runs reap
// them as usual), and from now on run_captured starts nothing.
void end_captured_runs();

// Starts `program`, found on PATH, with `args` after it and the caller's
// standard streams; returns as soon as it has started. A detached thread
// collects its exit so it never lingers as a zombie.
Result<void> spawn_detached(std::string_view program, std::span<const std::string_view> args);

}  // namespace shell::process
