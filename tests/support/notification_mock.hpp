/*
 * Starts the python3-dbusmock notification daemon template as a child process, which joins
 * whatever session bus DBUS_SESSION_BUS_ADDRESS names, and waits until it answers GetCapabilities.
 * shown() then asks the mock for its own call log and keeps the summary and body of each Notify
 * call. The daemon ends with the object, because the Child member signals it when destroyed.
 */
#pragma once
// python3-dbusmock's notification daemon on the test's session bus, and what
// it has been asked to show.
#include <gio/gio.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_session.hpp"

namespace e2e {

struct Shown {
  std::string summary;
  std::string body;
  bool operator==(const Shown&) const = default;
};

// Lets gtest print a Shown in failure messages as a JSON array, such as ["Saved","Done"], with its
// quotes and escapes kept.
inline void PrintTo(const Shown& s, std::ostream* out) { *out << nlohmann::json{s.summary, s.body}.dump(); }

class NotificationMock {
 public:
  // `capabilities` (space-separated) replaces the template's own when given.
  explicit NotificationMock(const std::string& capabilities = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"};
    if (!capabilities.empty()) {
      argv.push_back("-p");
      // dbusmock takes template parameters as a JSON object: "body actions" becomes
      // {"capabilities":"body actions"}.
      argv.push_back(nlohmann::json{{"capabilities", capabilities}}.dump());
    }
    mock_.start(argv, false);
    GDBusConnection* bus = session();
    bool up = false;
    // When each call fails at once, 400 tries with 25 ms pauses give the daemon about ten seconds.
    for (int i = 0; i < 400 && !up; ++i) {
      // The mock object answers only once the template has loaded.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
          "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) {
        up = true;
        g_variant_unref(reply);
      } else {
        g_usleep(25000);
      }
    }
    g_object_unref(bus);
    if (!up) throw std::runtime_error("the mock notification daemon did not start");
  }

  // Summary and body of every Notify call the daemon has received, in order.
  std::vector<Shown> shown() const {
    GDBusConnection* bus = session();
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "GetCalls",
        nullptr, G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    std::vector<Shown> out;
    // No reply, from a timeout or a daemon that has gone, reads the same as no notifications.
    if (!reply) return out;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tsav))", &calls);
    guint64 when = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(calls, "(t&sav)", &when, &method, &args)) {
      if (std::string(method) != "Notify") continue;
      // app_name, replaces_id, app_icon, summary, body, ...
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while ((value = g_variant_iter_next_value(args))) values.push_back(value);
      // The arguments come as variants (av), so each one is unwrapped before its string is read.
      auto text = [&](std::size_t i) {
        GVariant* inner = g_variant_get_variant(values[i]);
        std::string s = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        return s;
      };
      // Index 3 is the summary and index 4 the body. A Notify with fewer than five arguments is
      // skipped.
      if (values.size() >= 5) out.push_back({text(3), text(4)});
      for (auto* v : values) g_variant_unref(v);
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
  }

 private:
  // Returns the shared session connection with a new reference, which each caller releases with
  // g_object_unref.
  static GDBusConnection* session() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("no session bus: " + message);
    }
    return bus;
  }

  Child mock_;
};

}  // namespace e2e
