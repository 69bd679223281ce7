// The command channel: a page's call from the web process is read, checked
// against the access table and handed to its command; the answer goes back
// into the document that sent it. Also the page's own events.
#include "app_impl.hpp"
#include "shell/call_text.hpp"
#include "shell/main_thread.hpp"

namespace shell {

std::string dump_json(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

// scheme://host:port of an address, lower case; nothing when it has no host.
std::optional<std::string> origin_of(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> out;
  const char* host = g_uri_get_host(parsed);
  if (host && *host) {
    GCharPtr lower_host(g_ascii_strdown(host, -1));
    out =
        std::string(g_uri_get_scheme(parsed)) + "://" + lower_host.get() + ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return out;
}

namespace {

// One page call's way back: answered on the main thread to the web process
// that sent it, which hands the answer to the document that asked if its
// frame shows it then (also once more after the back/forward cache brought
// it back), and drops it while that document is away or when it has gone.
// A call of a web process that has ended abnormally is answered nowhere.
struct ReplyState {
  WebKitUserMessage* message;
  std::weak_ptr<Application> app;
  std::string label;
  std::uint64_t process;
  ReplyState(WebKitUserMessage* m, std::weak_ptr<Application> a, std::string l, std::uint64_t p)
      : message(WEBKIT_USER_MESSAGE(g_object_ref(m))), app(std::move(a)), label(std::move(l)), process(p) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;
  ~ReplyState() {
    auto* m = message;
    run_on_main([m] { g_object_unref(m); });
  }
};

// The answer crosses as (ok, JSON text of the value or of the error).
void answer(const std::shared_ptr<ReplyState>& state, Result<Json> result) {
  const bool ok = result.ok();
  run_on_main([state, ok, text = dump_json(ok ? result.value() : Json(result.error()))] {
    auto app = state->app.lock();
    if (!app) return;
    auto window = app->get_window(state->label);
    if (!window) return;
    auto* record = static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(window->webview()), "zovrin-record"));
    if (!record || record->recovery.process != state->process) return;
    webkit_user_message_send_reply(
        state->message, webkit_user_message_new(channel::answer_message,
                                                g_variant_new(channel::answer_type, ok ? TRUE : FALSE, text.c_str())));
  });
}

// The web process's message: the sending document's address, which that
// process reads from the document itself, its number for that document,
// and the page's call as its bytes. The page can write only the call, which
// is read on its own.
struct Envelope {
  std::string href;
  std::uint64_t document;
  std::string call;
};

std::optional<Envelope> read_envelope(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(channel::call_type))) return std::nullopt;
  const char* href = nullptr;
  guint64 document = 0;
  GVariant* call = nullptr;
  g_variant_get(parameters, channel::call_read, &href, &document, &call);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(call, &size, 1));
  Envelope out{href, document, std::string(bytes ? bytes : "", bytes ? size : 0)};
  g_variant_unref(call);
  return out;
}

}  // namespace

void Application::Impl::handle_message(WindowRecord& record, WebKitUserMessage* message) {
  auto state = std::make_shared<ReplyState>(message, self, record.label, record.recovery.process);
  auto refuse = [&](const std::string& text) { answer(state, Error{text}); };
  // Still on its way from a web process that has ended abnormally: its
  // document is dead, and nothing of it runs.
  if (record.recovery.process_gone) return refuse("the document that made the call has ended");

  auto envelope = read_envelope(message);
  if (!envelope) return refuse(std::string(invalid_call_message));
  // Read before anything else looks at it: a call that nests too deep or
  // repeats a key is refused here and runs nothing.
  auto parsed = read_call(envelope->call);
  if (!parsed) return refuse(parsed.error());
  const std::string& command = parsed->command;

  // The origin is the committed document's. The web process's address of
  // the sending document must agree with it, or the message comes from a
  // document that is gone (a message still on its way when the next one
  // committed, possibly in another web process).
  const bool local = is_local_content(record.committed_uri);
  if (envelope->href != record.committed_uri && origin_of(envelope->href) != origin_of(record.committed_uri))
    return refuse(acl::not_allowed_message(command));
  auto origin = local ? acl::CallOrigin::local_content() : acl::CallOrigin::page(record.committed_uri);
  auto admitted = context.authority->resolve_access(command, record.label, record.label, origin);
  if (!admitted) return refuse(admitted.error());

  auto app = self.lock();
  if (!app) return;
  PageCall call{
      command,      std::move(parsed->payload), record.label,
      record.label, std::move(*admitted),       Reply([state](Result<Json> r) { answer(state, std::move(r)); }),
      app};

  bool taken = false;
  if (command.starts_with("plugin:")) {
    std::string_view rest = std::string_view(command).substr(7);
    auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      std::string_view plugin = rest.substr(0, bar), name = rest.substr(bar + 1);
      if (plugin == "event") {
        taken = handle_event_command(record, name, call, envelope->document);
      } else {
        for (auto& component : components)
          if (component->name() == plugin) {
            taken = component->handle(name, call);
            break;
          }
      }
    }
  } else if (handler) {
    taken = handler(call);
  }
  if (!taken && call.reply.pending()) std::move(call.reply).reject(command_not_found_message(command));
}

namespace {

// Event names keep to letters, digits and - / : _ so that they stay plain
// keys everywhere.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

}  // namespace

bool Application::Impl::handle_event_command(WindowRecord& record, std::string_view name, PageCall& call,
                                             std::uint64_t document) {
  if (name != "listen" && name != "unlisten" && name != "emit" && name != "emit_to") return false;
  auto event = take_text(call, "event");
  if (!event) {
    std::move(call.reply).reject(event.error());
    return true;
  }
  if (!valid_event_name(*event)) {
    std::move(call.reply).reject("invalid event name: " + *event);
    return true;
  }
  const Json& args = std::get<Json>(call.payload);
  if (name == "listen") {
    auto handler_id = args.find("handler");
    if (handler_id == args.end() || !handler_id->is_number_integer()) {
      std::move(call.reply)
          .reject(invalid_args_message("handler", "plugin:event|listen",
                                       "command plugin:event|listen missing required key handler"));
      return true;
    }
    std::uint64_t id = record.next_listener++;
    record.listeners[id] = {*event, handler_id->get<std::int64_t>(), document};
    std::move(call.reply).resolve(id);
  } else if (name == "unlisten") {
    // A document removes only its own listeners.
    auto event_id = args.find("eventId");
    if (event_id != args.end() && event_id->is_number_unsigned()) {
      auto it = record.listeners.find(event_id->get<std::uint64_t>());
      if (it != record.listeners.end() && it->second.document == document) record.listeners.erase(it);
    }
    std::move(call.reply).resolve(nullptr);
  } else {
    static const Json none = nullptr;
    auto member = [&](const Json& object, const char* key) -> const Json& {
      auto it = object.find(key);
      return it == object.end() ? none : *it;
    };
    const Json& payload = member(args, "payload");
    if (name == "emit") {
      for (auto& [label, w] : windows) deliver(*w, *event, payload);
    } else {
      const Json& target = member(args, "target");
      const Json& inner = target.is_object() ? member(target, "label") : none;
      std::string label = target.is_string()  ? target.get<std::string>()
                          : inner.is_string() ? inner.get<std::string>()
                                              : std::string();
      if (auto* w = find(label)) deliver(*w, *event, payload);
    }
    std::move(call.reply).resolve(nullptr);
  }
  return true;
}

// Each listener's event goes to the web process, which alone knows which
// document its top frame shows when the event arrives: it hands the event
// only to the listener's own document, and only while that is shown.
void Application::Impl::deliver(WindowRecord& record, const std::string& event, const Json& payload) {
  for (const auto& [id, listener] : record.listeners) {
    if (listener.event != event) continue;
    Json message = {{"event", event}, {"id", id}, {"payload", payload}};
    webkit_web_view_send_message_to_page(
        record.view,
        webkit_user_message_new(channel::event_message,
                                g_variant_new(channel::event_type, static_cast<guint64>(listener.document),
                                              static_cast<gint64>(listener.handler), dump_json(message).c_str())),
        nullptr, nullptr, nullptr);
  }
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, channel::gone_message) == 0) {
    // A document that can never be shown again: its listeners go.
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(channel::gone_type))) {
      guint64 document = 0;
      g_variant_get(parameters, channel::gone_type, &document);
      std::erase_if(record->listeners, [&](const auto& entry) { return entry.second.document == document; });
    }
    return TRUE;
  }
  if (g_strcmp0(name, channel::call_message) != 0) return FALSE;
  record->impl->handle_message(*record, message);
  return TRUE;
}

}  // namespace shell
