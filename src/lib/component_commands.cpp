#include "zovrin/component_commands.hpp"

#include "shell/app.hpp"
#include "shell/clipboard.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/notification.hpp"

namespace zovrin {

void clipboard_read(const shell::AppHandle& app, TextAnswer done) {
  auto clipboard = app->state<shell::Clipboard>();
  if (!clipboard) return done(shell::Error{std::string(shell::clipboard_unsupported_message)});
  clipboard->read_text(std::move(done));
}

shell::Result<void> clipboard_write(const shell::AppHandle& app, const std::string& text) {
  auto clipboard = app->state<shell::Clipboard>();
  if (!clipboard) return shell::Error{std::string(shell::clipboard_unsupported_message)};
  return clipboard->write_text(text);
}

void send_notification(const shell::AppHandle& app, const std::string& title, const std::string& body) {
  auto notifier = app->state<shell::Notifier>();
  if (!notifier) return;
  shell::Notification notification = notifier->create();
  notification.title = title;
  notification.body = body;
  (void)notifier->show(std::move(notification));
}

bool get_launch_at_login(const shell::AppHandle& app) {
  auto registration = app->state<shell::LaunchAtLogin>();
  if (!registration) return false;
  auto enabled = registration->is_enabled();
  return enabled.ok() && *enabled;
}

shell::Result<void> set_launch_at_login(const shell::AppHandle& app, bool enabled) {
  auto registration = app->state<shell::LaunchAtLogin>();
  if (!registration) return shell::Error{std::string(launch_at_login_missing_message)};
  return enabled ? registration->enable() : registration->disable();
}

}  // namespace zovrin
