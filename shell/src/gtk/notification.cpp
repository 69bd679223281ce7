#include "shell/notification.hpp"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/app.hpp"
#include "shell/main_thread.hpp"

namespace shell {
namespace {

bool reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next)
    markup = markup || g_strcmp0(static_cast<const gchar*>(cap->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

// One worker shows the notifications in turn: a D-Bus call to the service
// can take as long as the bus time-out, and libnotify's shared connection
// is not made for being set up from two threads at once.
class Worker {
 public:
  void push(Notification n) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(n));
    if (!started_) {
      started_ = true;
      std::thread([self = self_.lock()] { self->loop(); }).detach();
    }
    ready_.notify_one();
  }
  static std::shared_ptr<Worker> make() {
    auto worker = std::make_shared<Worker>();
    worker->self_ = worker;
    return worker;
  }

 private:
  void loop() {
    for (;;) {
      Notification n;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        n = std::move(queue_.front());
        queue_.pop_front();
      }
      // The summary is plain text by the protocol; the body is markup only
      // for a service that says so, and escaped it shows the text as given.
      // Asked each time: another service may have taken the name since.
      gchar* body = reads_body_markup() ? g_markup_escape_text(n.body.c_str(), -1) : g_strdup(n.body.c_str());
      NotifyNotification* shown = notify_notification_new(n.title.c_str(), body, nullptr);
      g_free(body);
      GError* error = nullptr;
      // Every failure is dropped: nobody waits for the answer.
      if (!notify_notification_show(shown, &error) && error) g_error_free(error);
      // The service's signals reach the notification on the main loop, so
      // it is let go there.
      post([shown] { g_object_unref(shown); });
    }
  }

  std::weak_ptr<Worker> self_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Notification> queue_;
  bool started_ = false;
};

class LibnotifyNotifier final : public Notifier {
 public:
  Result<void> show(Notification notification) const override {
    if (!notify_is_initted()) return Error{"notifications are not available"};
    worker_->push(std::move(notification));
    return {};
  }

 private:
  // Outlives the notifier while it still has work: the thread holds it.
  std::shared_ptr<Worker> worker_ = Worker::make();
};

class NotificationComponent final : public Component {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> initialize(Application& app) override {
    const std::string& product = app.context().product_name;
    if (!notify_is_initted()) notify_init(product.empty() ? "application" : product.c_str());
    app.manage<Notifier>(std::make_shared<LibnotifyNotifier>());
    return {};
  }
};

}  // namespace

std::shared_ptr<Component> make_notification_component() { return std::make_shared<NotificationComponent>(); }

}  // namespace shell
