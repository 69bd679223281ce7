#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "shell/notification.hpp"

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

constexpr const char* notification_service = "org.freedesktop.Notifications";

// One question to the session bus about the notification service, answered
// from the main loop: nothing blocks the page call meanwhile.
struct ServiceQuery {
  std::function<void(bool)> done;
  GDBusConnection* bus = nullptr;
  ~ServiceQuery() {
    if (bus) g_object_unref(bus);
  }
};

void ask_bus(ServiceQuery* query, const char* method, GVariant* args, const char* answer, GAsyncReadyCallback next) {
  g_dbus_connection_call(query->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                         args, G_VARIANT_TYPE(answer), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, next, query);
}

void on_activatable(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ServiceQuery> query(static_cast<ServiceQuery*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  bool found = false;
  if (reply) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) found = found || g_strcmp0(name, notification_service) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  query->done(found);
}

void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<ServiceQuery*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  if (owned) {
    std::unique_ptr<ServiceQuery> done(query);
    return done->done(true);
  }
  // No server runs now; the bus may still start one on the first call.
  ask_bus(query, "ListActivatableNames", nullptr, "(as)", on_activatable);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<ServiceQuery*>(data);
  query->bus = g_bus_get_finish(result, nullptr);
  if (!query->bus) {
    std::unique_ptr<ServiceQuery> done(query);
    return done->done(false);
  }
  ask_bus(query, "NameHasOwner", g_variant_new("(s)", notification_service), "(b)", on_owner);
}

// Whether notifications can be shown: a notification server owns the
// service's name on the session bus, or the bus can start one.
void ask_for_service(std::function<void(bool)> done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new ServiceQuery{std::move(done)});
}

inline constexpr std::string_view no_service_message =
    "notifications are not available: no notification server on the session bus";

class NotificationComponent final : public Component {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> initialize(Application& app) override {
    const std::string& product = app.context().product_name;
    if (!notify_is_initted()) notify_init(product.empty() ? "application" : product.c_str());
    app.manage<Notifier>(std::make_shared<LibnotifyNotifier>());
    return {};
  }

  // is_permission_granted answers a boolean, request_permission "granted" or
  // "denied" (there is no one to ask: the answer is whether a server is
  // there), notify {options: {title, body?}} null once the notification is
  // handed to the server.
  bool handle(std::string_view command, PageCall& call) override {
    if (command == "is_permission_granted" || command == "request_permission") {
      const bool as_text = command == "request_permission";
      auto reply = std::make_shared<Reply>(std::move(call.reply));
      ask_for_service([reply, as_text](bool granted) {
        if (as_text)
          std::move(*reply).resolve(granted ? "granted" : "denied");
        else
          std::move(*reply).resolve(granted);
      });
      return true;
    }
    if (command != "notify") return false;
    auto notification = read_notification(call);
    if (!notification) {
      std::move(call.reply).reject(notification.error());
      return true;
    }
    auto notifier = call.app ? call.app->state<Notifier>() : nullptr;
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    ask_for_service([reply, notifier, shown = std::move(*notification)](bool granted) mutable {
      if (!granted || !notifier) return std::move(*reply).reject(std::string(no_service_message));
      if (auto r = notifier->show(std::move(shown)); !r) return std::move(*reply).reject(r.error());
      std::move(*reply).resolve(nullptr);
    });
    return true;
  }

 private:
  // {options: {title: text, body?: text}}; anything else is refused whole.
  static Result<Notification> read_notification(const PageCall& call) {
    const std::string& command = call.command;
    const auto* json = std::get_if<nlohmann::json>(&call.payload);
    if (!json)
      return Error{invalid_args_message("options", command,
                                        "command " + command +
                                            " expected a value for key options but the IPC call used a "
                                            "bytes payload")};
    auto options = json->is_object() ? json->find("options") : json->end();
    if (!json->is_object() || options == json->end())
      return Error{invalid_args_message("options", command, "command " + command + " missing required key options")};
    if (!options->is_object())
      return Error{invalid_args_message("options", command,
                                        "invalid type: " + describe_json_value(*options) + ", expected a map")};
    Notification out;
    auto title = options->find("title");
    if (title == options->end()) return Error{invalid_args_message("options", command, "missing field `title`")};
    if (!title->is_string())
      return Error{invalid_args_message("options", command,
                                        "invalid type: " + describe_json_value(*title) + ", expected a string")};
    out.title = title->get<std::string>();
    if (auto body = options->find("body"); body != options->end() && !body->is_null()) {
      if (!body->is_string())
        return Error{invalid_args_message("options", command,
                                          "invalid type: " + describe_json_value(*body) + ", expected a string")};
      out.body = body->get<std::string>();
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<Component> make_notification_component() { return std::make_shared<NotificationComponent>(); }

}  // namespace shell
