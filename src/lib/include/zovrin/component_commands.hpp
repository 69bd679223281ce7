#pragma once
// Page commands over the shell's clipboard, notification and
// launch-at-login components, looked up through the handle at each call.
#include <functional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/result.hpp"

namespace zovrin {

using TextAnswer = std::function<void(shell::Result<std::string>)>;

// Answers with the clipboard's text once its owner has given it.
void clipboard_read(const shell::AppHandle& app, TextAnswer done);
shell::Result<void> clipboard_write(const shell::AppHandle& app, const std::string& text);
// Shows title and body; every failure is dropped.
void send_notification(const shell::AppHandle& app, const std::string& title, const std::string& body);
// An error of the component reads as false.
bool get_launch_at_login(const shell::AppHandle& app);
shell::Result<void> set_launch_at_login(const shell::AppHandle& app, bool enabled);

// Only when the component was never registered, which run() rules out.
inline constexpr std::string_view launch_at_login_missing_message = "launch at login is not available";

}  // namespace zovrin
