#pragma once
// What tests of the real program on a session bus of their own share: a
// bounded wait, a file's bytes, a connection to that bus, the process that
// owns the application's name on it, the tray menu's Quit, and how a child
// ended.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace e2e {

inline constexpr const char* app_name = "com.zovrin.app";

inline bool wait_for(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline GDBusConnection* connect_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      ::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return bus;
}

// The process that owns the application's name on the bus, or 0.
inline pid_t name_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", app_name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// The tray menu's Quit, as the bus carries it to the running instance.
inline void choose_quit(GDBusConnection* bus) {
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameters, "v", g_variant_new_string("app_quit"));
  g_dbus_connection_call(bus, app_name, "/com/zovrin/app", "org.gtk.Actions", "Activate",
                         g_variant_new("(sava{sv})", "menu-item", &parameters, nullptr), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// How an ended, not yet reaped child ended: "running", "status N" or
// "signal N".
inline std::string ending(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
    return "running";
  if (info.si_code == CLD_EXITED) return "status " + std::to_string(info.si_status);
  return "signal " + std::to_string(info.si_status);
}

}  // namespace e2e
