/*
 * Serves a fixed map of nodes under one object-path subtree: each incoming path is resolved to a
 * node, or to a node made on the spot for endless ids, and GetChildren, GetRole, GetState,
 * GetAttributes and the Name property are answered from it. The constructor blocks until the
 * serving thread has connected and the registry has answered Embed, so the fake is on the desktop
 * once construction returns; a connection failure is rethrown there. All D-Bus work runs on a
 * private main context in that thread, and calls_ and stop_ are the members written while both
 * threads run. Destruction answers held calls with an error before closing.
 */
#pragma once
// An application on the accessibility bus that answers AT-SPI's questions
// from a tree the test describes, so that a test can hand the front-tab
// reader shapes and misbehaviours (a browser that hangs, objects that vanish,
// a tree without end) that no real browser shows on demand. It registers with
// the registry as toolkit bridges do and serves from a thread of its own.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fake_atspi {

struct Node {
  // `hang` keeps the invocation unanswered in held_ until the application is destroyed; `vanish`
  // answers UnknownObject as if the object had gone. Only GetChildren looks at it; the other
  // methods answer as usual.
  enum class Fault { none, hang, vanish };  // how GetChildren answers
  std::uint32_t role = ATSPI_ROLE_PANEL;
  std::vector<AtspiStateType> states{ATSPI_STATE_SHOWING};
  std::string name;
  // Served only when role is ATSPI_ROLE_DOCUMENT_WEB; on any other role GetAttributes answers
  // UnknownMethod.
  std::map<std::string, std::string> document;  // the Document interface's attributes
  // Each id is published as kBase + "/" + id on this connection's unique name; an id missing from
  // the map, and not endless, answers UnknownObject when asked about.
  std::vector<std::string> children;            // ids of other nodes
  Fault fault = Fault::none;
};

// `nodes` by id; "root" is the application, its name the application's name.
// An id that begins with "endless" and is not among them is a showing panel
// with `endless_fanout` children of the same kind: a tree without end.
class Application {
 public:
  // An endless_fanout of zero or less turns made-up endless nodes off.
  Application(const std::string& bus_address, std::map<std::string, Node> nodes, int endless_fanout = 0)
      : nodes_(std::move(nodes)), fanout_(endless_fanout), context_(g_main_context_new()) {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    // `ready` is held by reference; it stays valid because the constructor waits on `started`
    // before it goes out of scope.
    thread_ = std::thread([this, bus_address, &ready] { serve(bus_address, ready); });
    // Returns once serve has either reported a connection failure or been embedded; an empty
    // string means it is serving.
    const std::string failure = started.get();
    if (!failure.empty()) {
      // On failure serve has already returned, so the join does not wait.
      thread_.join();
      g_main_context_unref(context_);
      throw std::runtime_error(failure);
    }
  }
  ~Application() {
    // Setting stop_ alone would not end a blocking g_main_context_iteration; the wakeup makes it
    // return and check stop_ again.
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Questions answered (or left unanswered) so far.
  int calls() const { return calls_; }

 private:
  static constexpr const char* kBase = "/org/a11y/atspi/accessible";
  static constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <property name="Name" type="s" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Document">
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
  </interface>
</node>)xml";

  void serve(const std::string& address, std::promise<std::string>& ready) {
    // With context_ as this thread's default, the connection dispatches incoming calls and async
    // replies to this context, so every handler runs on this thread.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (!connection_) {
      ready.set_value(std::string("cannot reach the accessibility bus: ") + error->message);
      g_error_free(error);
      g_main_context_pop_thread_default(context_);
      return;
    }
    info_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    // Static so that the vtables outlive this call, since GDBus keeps pointers to them.
    static const GDBusInterfaceVTable methods{&Application::on_call, &Application::on_get, nullptr, {}};
    // Enumeration lists no nodes; DISPATCH_TO_UNENUMERATED_NODES still routes every path under
    // kBase to introspection and dispatch.
    static const GDBusSubtreeVTable subtree{
        [](GDBusConnection*, const gchar*, const gchar*, gpointer) -> gchar** { return g_new0(gchar*, 1); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, gpointer data) -> GDBusInterfaceInfo** {
          auto* self = static_cast<Application*>(data);
          // Three slots: both declared interfaces for every node, then the null end of the array.
          auto** infos = g_new0(GDBusInterfaceInfo*, 3);
          infos[0] = g_dbus_interface_info_ref(self->info_->interfaces[0]);
          infos[1] = g_dbus_interface_info_ref(self->info_->interfaces[1]);
          return infos;
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, gpointer* out_data,
           gpointer data) -> const GDBusInterfaceVTable* {
          *out_data = data;
          return &methods;
        },
        {}};
    const guint registration = g_dbus_connection_register_subtree(
        connection_, kBase, &subtree, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, this, nullptr, nullptr);
    // Announced as toolkit bridges do; the registry calls back while the
    // answer is under way, so wait for it with the loop running.
    bool embedded = false;
    // The callback owns the heap pair and deletes it; the reply or error is dropped, so even a
    // failed Embed lets construction go on.
    g_dbus_connection_call(
        connection_, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Socket", "Embed",
        g_variant_new("((so))", g_dbus_connection_get_unique_name(connection_), "/org/a11y/atspi/accessible/root"),
        G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto* done = static_cast<std::pair<Application*, bool*>*>(data);
          GError* failure = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(done->first->connection_, result, &failure);
          if (reply) g_variant_unref(reply);
          if (failure) g_error_free(failure);
          *done->second = true;
          delete done;
        },
        new std::pair<Application*, bool*>(this, &embedded));
    while (!embedded) g_main_context_iteration(context_, TRUE);
    // Reported only after Embed has been answered, so the registry already lists this application.
    ready.set_value({});

    while (!stop_) g_main_context_iteration(context_, TRUE);

    // Callers blocked on a hung GetChildren get a Failed reply now instead of waiting out their
    // own timeout.
    for (GDBusMethodInvocation* held : held_)
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "stopped");
    g_dbus_connection_unregister_subtree(connection_, registration);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    // Runs what is still pending on the context, including work for the closed connection, before
    // the connection is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
    g_main_context_pop_thread_default(context_);
  }

  // For path kBase/endless_2 with fanout_ 3 and no such entry in nodes_, id is "endless_2" and
  // `made` becomes a default showing panel with children endless_2_0, endless_2_1 and endless_2_2.
  // The result points into nodes_ or into the caller's `made`, so it lives no longer than `made`.
  const Node* node(const std::string& path, std::string& id, Node& made) const {
    const std::string base = std::string(kBase) + "/";
    if (path.rfind(base, 0) != 0) return nullptr;
    id = path.substr(base.size());
    auto found = nodes_.find(id);
    if (found != nodes_.end()) return &found->second;
    if (fanout_ <= 0 || id.rfind("endless", 0) != 0) return nullptr;
    made = Node{};
    for (int k = 0; k < fanout_; ++k) made.children.push_back(id + "_" + std::to_string(k));
    return &made;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Application*>(data);
    // Counts every method call, including ones on unknown objects and held ones.
    ++self->calls_;
    std::string id;
    Node made;
    const Node* n = self->node(path, id, made);
    if (!n) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject", path);
      return;
    }
    const std::string name = method;
    if (name == "GetChildren") {
      if (n->fault == Node::Fault::hang) {
        self->held_.push_back(invocation);
        return;
      }
      if (n->fault == Node::Fault::vanish) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject", path);
        return;
      }
      GVariantBuilder children;
      g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
      for (const auto& child : n->children)
        g_variant_builder_add(&children, "(so)", g_dbus_connection_get_unique_name(self->connection_),
                              (std::string(kBase) + "/" + child).c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(so))", &children));
    } else if (name == "GetRole") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n->role));
    } else if (name == "GetState") {
      // State s sets bit s % 32 of word s / 32; for example state 40 would set bit 8 of the second
      // word.
      std::uint32_t words[2] = {0, 0};
      for (AtspiStateType s : n->states) words[s / 32] |= 1u << (s % 32);
      GVariantBuilder state;
      g_variant_builder_init(&state, G_VARIANT_TYPE("au"));
      g_variant_builder_add(&state, "u", words[0]);
      g_variant_builder_add(&state, "u", words[1]);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(au)", &state));
    } else if (name == "GetAttributes" && n->role == ATSPI_ROLE_DOCUMENT_WEB) {
      GVariantBuilder attributes;
      g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
      for (const auto& [key, value] : n->document)
        g_variant_builder_add(&attributes, "{ss}", key.c_str(), value.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{ss})", &attributes));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // Only Name is declared, so every property read is answered with the node's name.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GError** error,
                          gpointer data) {
    auto* self = static_cast<Application*>(data);
    ++self->calls_;
    std::string id;
    Node made;
    const Node* n = self->node(path, id, made);
    if (!n) {
      g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, path);
      return nullptr;
    }
    return g_variant_new_string(n->name.c_str());
  }

  std::map<std::string, Node> nodes_;
  int fanout_;
  // Created by the constructor and released by the destructor, or by the constructor itself when
  // serve fails.
  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  // Touched only on the serving thread: filled by on_call, answered at shutdown.
  std::vector<GDBusMethodInvocation*> held_;
  std::atomic<int> calls_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace fake_atspi
