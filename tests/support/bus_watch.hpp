#pragma once
// Sees, as the bus routes them, the method calls sent to one name: a test
// knows for certain that a call is waiting at a program, with no guess at
// how long that takes.
#include <gio/gio.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace e2e {

class CallWatch {
 public:
  // Watches the bus at `address` for method calls to `destination`.
  CallWatch(const std::string& address, const std::string& destination) : destination_(destination) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot connect to the bus: " + message);
    }
    filter_ = g_dbus_connection_add_filter(connection_, on_message, this, nullptr);
    const std::string rule = "type='method_call',destination='" + destination + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot watch the bus: " + message);
    }
    g_variant_unref(reply);
  }
  ~CallWatch() {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // How many calls to the name the bus has routed since the watch began.
  int seen() const { return seen_.load(); }

 private:
  // On the connection's own thread. What a monitor sees is not for it to
  // answer (a monitor that sends is thrown off the bus): dropped here.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<CallWatch*>(data);
    if (!incoming) return message;
    const auto type = g_dbus_message_get_message_type(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) return message;
    const char* destination = g_dbus_message_get_destination(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && destination && self->destination_ == destination) ++self->seen_;
    g_object_unref(message);
    return nullptr;
  }

  std::string destination_;
  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::atomic<int> seen_{0};
};

}  // namespace e2e
