#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "shell/desktop/browser_tab.hpp"

namespace shell::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kCallTimeout{2000};
constexpr milliseconds kApplicationBudget{5000};
constexpr int kMaxDepth = 12;
constexpr int kMaxObjects = 800;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using ErrorHolder = std::unique_ptr<GError, ErrorFree>;

// A browser that does not answer in time, or whose objects vanish while we
// read them: that browser is passed over.
struct Unanswered {};

// An accessible object: its application's name on the bus and its path.
struct Object {
  std::string bus;
  std::string path;
};

int timeout_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp(left, milliseconds{1}, kCallTimeout).count());
}

// A main context of our own, the thread's default while we wait for the
// replies of asynchronous calls, so that no other loop dispatches them.
class LocalContext {
 public:
  LocalContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~LocalContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  LocalContext(const LocalContext&) = delete;
  LocalContext& operator=(const LocalContext&) = delete;

  template <class Done>
  void run_until(Done done) {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// Connects to a bus, giving up after kCallTimeout (a bus daemon that does
// not answer must not hold the caller).
Connection connect(LocalContext& context, const std::string& address, ErrorHolder& error) {
  struct Pending {
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool done = false;
  } pending;
  std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(
      address.c_str(), flags, nullptr, cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->connection = g_dbus_connection_new_for_address_finish(result, &p->error);
        p->done = true;
      },
      &pending);
  GSource* timer = g_timeout_source_new(static_cast<guint>(kCallTimeout.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      cancellable.get(), nullptr);
  g_source_attach(timer, context.get());
  context.run_until([&] { return pending.done; });
  g_source_destroy(timer);
  g_source_unref(timer);
  error.reset(pending.error);
  return Connection(pending.connection);
}

// The accessibility tree as seen through one connection to its bus.
class Tree {
 public:
  explicit Tree(GDBusConnection* bus) : bus_(bus) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  Variant call(const Object& object, const char* interface, const char* method, GVariant* arguments,
               const char* reply_type) {
    if (Clock::now() >= deadline_) {
      if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
      throw Unanswered{};
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, object.bus.c_str(), object.path.c_str(), interface, method, arguments, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_until(deadline_), nullptr, &error);
    if (!reply) {
      g_error_free(error);
      throw Unanswered{};
    }
    return Variant(reply);
  }

  std::vector<Object> children(const Object& object) {
    Variant reply = call(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", nullptr, "(a(so))");
    return objects(reply.get());
  }

  std::uint32_t role(const Object& object) {
    Variant reply = call(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole", nullptr, "(u)");
    std::uint32_t role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
  }

  // The state set: bit n of word n / 32 stands for state n.
  bool has_state(const Object& object, AtspiStateType state) {
    Variant reply = call(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", nullptr, "(au)");
    Variant words(g_variant_get_child_value(reply.get(), 0));
    gsize count = 0;
    const auto* bits =
        static_cast<const std::uint32_t*>(g_variant_get_fixed_array(words.get(), &count, sizeof(std::uint32_t)));
    const auto index = static_cast<gsize>(state);
    return index / 32 < count && (bits[index / 32] >> (index % 32) & 1u) != 0;
  }

  std::string name(const Object& object) {
    Variant reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Name"), "(v)");
    return string_in_property(reply.get());
  }

  std::map<std::string, std::string> document_attributes(const Object& object) {
    Variant reply = call(object, ATSPI_DBUS_INTERFACE_DOCUMENT, "GetAttributes", nullptr, "(a{ss})");
    std::map<std::string, std::string> attributes;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a{ss})", &iter);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) attributes.emplace(key, value);
    g_variant_iter_free(iter);
    return attributes;
  }

  static std::vector<Object> objects(GVariant* reply) {
    std::vector<Object> list;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) list.push_back({bus, path});
    g_variant_iter_free(iter);
    return list;
  }

  static std::string string_in_property(GVariant* reply) {
    Variant boxed;
    {
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      boxed.reset(inner);
    }
    if (!g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE_STRING)) return {};
    return g_variant_get_string(boxed.get(), nullptr);
  }

 private:
  GDBusConnection* bus_;
  Clock::time_point deadline_ = Clock::now();
};

// The names of the applications on the desktop, asked of all at once so
// that one application that does not answer costs one timeout, not one each.
std::vector<std::optional<std::string>> application_names(LocalContext& context, GDBusConnection* bus,
                                                          const std::vector<Object>& applications) {
  struct Pending {
    std::optional<std::string> name;
    bool done = false;
  };
  std::vector<Pending> pending(applications.size());
  for (std::size_t i = 0; i < applications.size(); ++i) {
    g_dbus_connection_call(
        bus, applications[i].bus.c_str(), applications[i].path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Name"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kCallTimeout.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GVariant* reply =
              g_dbus_connection_call_finish(static_cast<GDBusConnection*>(static_cast<void*>(source)), result, nullptr);
          if (reply) {
            p->name = Tree::string_in_property(reply);
            g_variant_unref(reply);
          }
          p->done = true;
        },
        &pending[i]);
  }
  context.run_until(
      [&] { return std::all_of(pending.begin(), pending.end(), [](const Pending& p) { return p.done; }); });
  std::vector<std::optional<std::string>> names;
  for (auto& p : pending) names.push_back(std::move(p.name));
  return names;
}

// The top-level web document of the visible tab in a frame: breadth first
// through showing objects, never into a document (an iframe's document lies
// inside the one we want).
std::optional<Object> showing_document(Tree& tree, const Object& frame) {
  std::deque<std::pair<Object, int>> queue{{frame, 0}};
  int looked_at = 0;
  while (!queue.empty()) {
    auto [object, depth] = std::move(queue.front());
    queue.pop_front();
    for (const Object& child : tree.children(object)) {
      if (++looked_at > kMaxObjects) return std::nullopt;
      if (!tree.has_state(child, ATSPI_STATE_SHOWING)) continue;
      if (tree.role(child) == ATSPI_ROLE_DOCUMENT_WEB) return child;
      if (depth + 1 < kMaxDepth) queue.emplace_back(child, depth + 1);
    }
  }
  return std::nullopt;
}

// "URL|||title" of one browser application, or nothing.
std::optional<std::string> front_tab(Tree& tree, const Object& application) {
  std::vector<Object> active;
  std::vector<Object> showing;
  for (const Object& child : tree.children(application)) {
    if (tree.role(child) != ATSPI_ROLE_FRAME) continue;
    if (tree.has_state(child, ATSPI_STATE_ACTIVE))
      active.push_back(child);
    else if (tree.has_state(child, ATSPI_STATE_SHOWING))
      showing.push_back(child);
  }
  active.insert(active.end(), showing.begin(), showing.end());
  for (const Object& frame : active) {
    std::optional<Object> document = showing_document(tree, frame);
    if (!document) continue;
    auto attributes = tree.document_attributes(*document);
    std::string address;
    for (const char* key : {"DocURL", "URI"}) {
      auto found = attributes.find(key);
      if (found != attributes.end() && !found->second.empty()) {
        address = found->second;
        break;
      }
    }
    // A frame of the browser's own (Chromium keeps hidden ones) has a
    // document without an address.
    if (address.empty()) continue;
    std::string title = tree.name(*document);
    if (title.empty()) title = title_from_window_name(tree.name(frame));
    return address + "|||" + title;
  }
  return std::nullopt;
}

std::optional<std::string> accessibility_bus_address(GDBusConnection* session) {
  const char* forced = std::getenv("AT_SPI_BUS_ADDRESS");
  if (forced && *forced) return std::string(forced);
  // Not started when absent: no launcher, no accessible application.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<int>(kCallTimeout.count()), nullptr, nullptr);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string text = address;
  g_variant_unref(reply);
  if (text.empty()) return std::nullopt;
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

const std::vector<std::string>& browser_names() {
  static const std::vector<std::string> names{"Firefox", "Chromium",       "Google Chrome",
                                              "Brave",   "Microsoft Edge", "Vivaldi"};
  return names;
}

bool application_is(std::string_view application_name, std::string_view browser) {
  if (browser.empty() || application_name.size() < browser.size()) return false;
  if (!equal_ignoring_case(application_name.substr(0, browser.size()), browser)) return false;
  return application_name.size() == browser.size() || application_name[browser.size()] == ' ';
}

std::string title_from_window_name(std::string_view window_name) {
  std::size_t cut = std::string_view::npos;
  for (std::string_view separator : {std::string_view(" - "), std::string_view(" \u2014 ")}) {
    std::size_t at = window_name.rfind(separator);
    if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut)) cut = at;
  }
  if (cut == std::string_view::npos) return {};
  return std::string(window_name.substr(0, cut));
}

Result<std::string> browser_front_tab() { return browser_front_tab(browser_names()); }

Result<std::string> browser_front_tab(const std::vector<std::string>& names) {
  LocalContext context;

  GError* raw_error = nullptr;
  gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  ErrorHolder error(raw_error);
  std::string address = session_address ? session_address : "";
  g_free(session_address);
  // Autolaunching would start a bus daemon: we only read what is there.
  if (address.empty() || g_str_has_prefix(address.c_str(), "autolaunch:"))
    return Error{"cannot reach the session bus: " + std::string(error ? error->message : "no address")};
  Connection session = connect(context, address, error);
  if (!session) return Error{"cannot reach the session bus: " + std::string(error ? error->message : "")};

  std::optional<std::string> a11y_address = accessibility_bus_address(session.get());
  if (!a11y_address) return std::string();
  Connection a11y = connect(context, *a11y_address, error);
  if (!a11y) return std::string();

  Tree tree(a11y.get());
  std::vector<Object> applications;
  try {
    tree.set_deadline(Clock::now() + kCallTimeout);
    Variant reply = tree.call({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT}, ATSPI_DBUS_INTERFACE_ACCESSIBLE,
                              "GetChildren", nullptr, "(a(so))");
    applications = Tree::objects(reply.get());
  } catch (const Unanswered&) {
    return std::string();
  }
  std::vector<std::optional<std::string>> application_name = application_names(context, a11y.get(), applications);

  for (const std::string& browser : names) {
    for (std::size_t i = 0; i < applications.size(); ++i) {
      if (!application_name[i] || !application_is(*application_name[i], browser)) continue;
      tree.set_deadline(Clock::now() + kApplicationBudget);
      try {
        if (std::optional<std::string> tab = front_tab(tree, applications[i])) return *tab;
      } catch (const Unanswered&) {
      }
    }
  }
  return std::string();
}

}  // namespace shell::desktop
