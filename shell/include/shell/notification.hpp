#pragma once
// User notifications through the desktop's notification service
// (org.freedesktop.Notifications, by libnotify). Registered as state of
// type Notifier.
#include <memory>
#include <string>

#include "shell/result.hpp"

namespace shell {

class Component;

// A notification with nothing set but what its caller sets.
struct Notification {
  std::string title;
  std::string body;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  Notification create() const { return {}; }
  // Hands the notification to a worker of its own and returns at once: the
  // service's answer never comes back here.
  virtual Result<void> show(Notification notification) const = 0;
};

std::shared_ptr<Component> make_notification_component();

}  // namespace shell
