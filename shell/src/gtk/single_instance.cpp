#include "single_instance.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "gobject_ptr.hpp"
#include "shell/main_thread.hpp"

namespace shell {

namespace {

constexpr const char* interface_name = "app.zovrin.shell.Launches";
constexpr const char* quitting_error = "app.zovrin.shell.Error.Quitting";
constexpr const char* introspection =
    "<node><interface name='app.zovrin.shell.Launches'>"
    "<method name='Launch'><arg type='aay' name='arguments' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/></method>"
    "</interface></node>";

// D-Bus texts must be UTF-8; arguments are bytes, so they travel as such.
GVariant* bytes_of(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

std::string text_of(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return std::string(data ? data : "", size);
}

GVariant* launch_message(const LaunchRequest& launch) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
  for (const auto& arg : launch.args) g_variant_builder_add_value(&args, bytes_of(arg));
  return g_variant_new("(aay@ay)", &args, bytes_of(launch.cwd));
}

LaunchRequest read_launch(GVariant* parameters) {
  LaunchRequest launch;
  GVariant* args = g_variant_get_child_value(parameters, 0);
  for (gsize i = 0, n = g_variant_n_children(args); i < n; ++i) {
    GVariant* arg = g_variant_get_child_value(args, i);
    launch.args.push_back(text_of(arg));
    g_variant_unref(arg);
  }
  g_variant_unref(args);
  GVariant* cwd = g_variant_get_child_value(parameters, 1);
  launch.cwd = text_of(cwd);
  g_variant_unref(cwd);
  return launch;
}

// The object path of the application's identifier, as GApplication makes it.
std::string path_of(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) {
    if (c == '.')
      path += '/';
    else if (g_ascii_isalnum(c) || c == '_')
      path += c;
    else
      path += '_';
  }
  return path + "/Launches";
}

}  // namespace

struct LaunchService::Shared {
  struct Waiting {
    LaunchRequest launch;
    GDBusMethodInvocation* invocation;
  };
  std::mutex mutex;
  std::deque<Waiting> waiting;
  bool released = false;
  // Main thread only.
  Receiver receiver;
};

namespace {

void deliver_waiting(const std::shared_ptr<LaunchService::Shared>& shared) {
  if (!shared->receiver) return;  // kept until the first launch is set up
  for (;;) {
    LaunchService::Shared::Waiting next;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->waiting.empty()) return;
      next = std::move(shared->waiting.front());
      shared->waiting.pop_front();
    }
    shared->receiver(next.launch);
    // Answered only now: a launch is never acknowledged before it arrived.
    g_dbus_method_invocation_return_value(next.invocation, nullptr);
  }
}

// On the reader thread, which the main thread never blocks: each launch is
// queued for the main loop, or turned away once the name is given up.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto shared = static_cast<std::weak_ptr<LaunchService::Shared>*>(data)->lock();
  (void)method;  // the interface has one method
  if (!shared) {
    g_dbus_method_invocation_return_dbus_error(invocation, quitting_error, "the application is quitting");
    return;
  }
  {
    std::lock_guard lock(shared->mutex);
    if (shared->released) {
      g_dbus_method_invocation_return_dbus_error(invocation, quitting_error, "the application is quitting");
      return;
    }
    shared->waiting.push_back({read_launch(parameters), invocation});
  }
  post([weak = std::weak_ptr(shared)] {
    if (auto s = weak.lock()) deliver_waiting(s);
  });
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

LaunchService::LaunchService(std::string identifier)
    : name_(std::move(identifier)), path_(path_of(name_)), shared_(std::make_shared<Shared>()) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
}

LaunchService::~LaunchService() {
  release();
  unregister_object();
  if (reader_.joinable()) {
    g_main_loop_quit(loop_);
    reader_.join();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  if (bus_) g_object_unref(bus_);
}

bool LaunchService::register_object() {
  if (object_id_) return true;
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  // Calls are dispatched to the context that is the thread's default here:
  // the reader's own.
  g_main_context_push_thread_default(context_);
  object_id_ = g_dbus_connection_register_object(
      bus_, path_.c_str(), node->interfaces[0], &vtable, new std::weak_ptr<Shared>(shared_),
      [](gpointer data) { delete static_cast<std::weak_ptr<Shared>*>(data); }, nullptr);
  g_main_context_pop_thread_default(context_);
  return object_id_ != 0;
}

void LaunchService::unregister_object() {
  if (object_id_ && bus_) g_dbus_connection_unregister_object(bus_, object_id_);
  object_id_ = 0;
}

bool LaunchService::claim() {
  if (owner_) return true;
  if (!bus_) {
    owner_ = true;
    return true;
  }
  // The object is there before the name, so that a launch sent to the name
  // always finds it.
  if (!register_object()) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  // 1: the primary owner now; 4: already it.
  owner_ = result == 1 || result == 4;
  if (!owner_) {
    unregister_object();
    return false;
  }
  if (!reader_.joinable())
    reader_ = std::thread([context = context_, loop = loop_] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  return true;
}

bool LaunchService::hand_over(const LaunchRequest& launch) {
  GVariant* message = g_variant_ref_sink(launch_message(launch));
  auto pause = std::chrono::milliseconds(20);
  for (;;) {
    GVariant* pid = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (pid) {
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      g_variant_unref(pid);
      former_owner_ = static_cast<int>(value);
    }
    // No time limit: a busy owner answers when it can. A call fails only
    // when the owner has gone, is quitting, or is no instance of ours.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, name_.c_str(), path_.c_str(), interface_name, "Launch", message,
                                    G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, nullptr);
    if (reply) {
      g_variant_unref(reply);
      g_variant_unref(message);
      return true;
    }
    if (claim()) {
      g_variant_unref(message);
      return false;
    }
    // The old owner is still letting go of the name.
    g_usleep(static_cast<gulong>(std::chrono::microseconds(pause).count()));
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
}

void LaunchService::wait_for_former_owner() const {
  if (former_owner_ <= 0 || former_owner_ == getpid()) return;
  // Bounded: an old instance that never ends must not keep this one from
  // starting for good.
  for (int i = 0; i < 1200; ++i) {
    if (kill(former_owner_, 0) != 0) return;
    gchar* stat = nullptr;
    if (!g_file_get_contents(("/proc/" + std::to_string(former_owner_) + "/stat").c_str(), &stat, nullptr, nullptr))
      return;
    const std::string line = stat;
    g_free(stat);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return;  // ended, unreaped
    g_usleep(50000);
  }
}

void LaunchService::open(Receiver receiver) {
  shared_->receiver = std::move(receiver);
  deliver_waiting(shared_);
}

void LaunchService::release() {
  std::deque<Shared::Waiting> turned_away;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->released) return;
    shared_->released = true;
    turned_away.swap(shared_->waiting);
  }
  shared_->receiver = nullptr;
  if (owner_ && bus_) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    owner_ = false;
  }
  for (auto& waiting : turned_away)
    g_dbus_method_invocation_return_dbus_error(waiting.invocation, quitting_error, "the application is quitting");
}

LaunchRequest LaunchService::of_this_process(int argc, char** argv) {
  LaunchRequest launch;
  for (int i = 1; i < argc && argv[i]; ++i) launch.args.emplace_back(argv[i]);
  glib::GCharPtr cwd(g_get_current_dir());
  launch.cwd = cwd.get();
  return launch;
}

}  // namespace shell
