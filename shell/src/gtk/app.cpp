#include "shell/app.hpp"
#include "shell/desktop/x11.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>


#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "gobject_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/restart.hpp"
#include "shell/updater.hpp"
#include "shell/update/install.hpp"

extern "C" const unsigned char zovrin_relay_js[];
extern "C" const unsigned char zovrin_relay_js_end[];

namespace shell {

using gtk::Connections;
using gtk::GCharPtr;
using gtk::GErrorPtr;
using Json = nlohmann::json;

namespace {

constexpr const char* channel_name = "zovrin";
constexpr const char* isolated_world = "zovrin";

std::string dump_json(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

// scheme://host:port of an address, lower case; nothing when it has no host.
std::optional<std::string> origin_of(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> out;
  const char* host = g_uri_get_host(parsed);
  if (host && *host) {
    GCharPtr lower_host(g_ascii_strdown(host, -1));
    out = std::string(g_uri_get_scheme(parsed)) + "://" + lower_host.get() + ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return out;
}

bool is_local_content(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  bool local = local_scheme == g_uri_get_scheme(parsed) && host && local_host == host;
  g_uri_unref(parsed);
  return local;
}

std::string_view mime_for(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html") || ends(".htm")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

struct WindowRecord {
  Application::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<bool(std::string_view)> on_navigation;
  std::string committed_uri;
  // An address the policy has already let through, not to be asked twice,
  // and the last one it stopped.
  std::string approved;
  std::string refused;
  std::uint64_t generation = 0;
  struct Listener {
    std::string event;
    std::int64_t handler;
  };
  std::map<std::uint64_t, Listener> listeners;
  std::uint64_t next_listener = 1;
  std::vector<WindowEventHandler> event_handlers;
  int width = 0, height = 0;
  Connections connections;
};

struct Application::Impl {
  Context context;
  std::weak_ptr<Application> self;
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::shared_ptr<Component>> components;
  SetupHook setup;
  CommandHandler handler;
  RunEventHandler on_event;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
  int exit_code = 0;
  bool activated = false;
  std::vector<Application::MenuEventHandler> menu_handlers;
  Connections connections;

  WindowRecord* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void deliver(WindowRecord& record, const std::string& event, const Json& payload) {
    for (const auto& [id, listener] : record.listeners) {
      if (listener.event != event) continue;
      Json message = {{"event", event}, {"id", id}, {"payload", payload}};
      std::string script = "window.__ZOVRIN_INTERNALS__&&window.__ZOVRIN_INTERNALS__.runCallback(" +
                           std::to_string(listener.handler) + "," + dump_json(message) + ")";
      webkit_web_view_evaluate_javascript(record.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  }

  void handle_message(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply);
  bool handle_event_command(WindowRecord& record, std::string_view command, PageCall& call);
};

namespace {

// One page call's way back: answered on the main thread into the document
// that sent it, or dropped when that document has gone.
struct ReplyState {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::weak_ptr<Application> app;
  std::string label;
  std::uint64_t generation;
  ReplyState(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<Application> a, std::string l,
             std::uint64_t g)
      : reply(webkit_script_message_reply_ref(r)),
        js(JSC_CONTEXT(g_object_ref(c))),
        app(std::move(a)),
        label(std::move(l)),
        generation(g) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;
  ~ReplyState() {
    auto* r = reply;
    auto* c = js;
    run_on_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

void answer(const std::shared_ptr<ReplyState>& state, Result<Json> result) {
  Json envelope = result.ok() ? Json{{"ok", true}, {"value", result.value()}} : Json{{"ok", false}, {"error", result.error()}};
  run_on_main([state, text = dump_json(envelope)] {
    auto app = state->app.lock();
    if (!app) return;
    auto window = app->get_window(state->label);
    if (!window) return;
    // A reply for a document that has been replaced goes nowhere.
    auto* record = static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(window->webview()), "zovrin-record"));
    if (!record || record->generation != state->generation) return;
    gtk::GObjectPtr<JSCValue> value(jsc_value_new_string(state->js, text.c_str()));
    webkit_script_message_reply_return_value(state->reply, value.get());
  });
}

}  // namespace

namespace {

// How deep a value the page sends may nest: its arguments are read, copied
// and printed by code that recurses, on the main thread's stack.
constexpr std::size_t max_argument_depth = 128;

constexpr std::string_view invalid_message = "invalid command message";

// A page's call as the page wrote it, once read: the command and what the
// page sent with it.
struct CallText {
  std::string command;
  Payload payload = Json(nullptr);
};

// Builds the call's JSON while the parser reads it, and stops the parser at
// the first key that is repeated or that a call does not have, or at a value
// that nests deeper than the limit: nothing deeper is ever built, so nothing
// later can recurse too far on it. The call's own object does not count: a
// payload that is an object or a list is at depth 1.
class CallReader {
 public:
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail("not JSON text"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    if (open_.size() == 1 && name != "id" && name != "cmd" && name != "payload" && name != "bytes")
      return fail("unknown key `" + name + "`");
    auto& members = open_.back()->get_ref<Json::object_t&>();
    auto [slot, inserted] = members.try_emplace(name);
    if (!inserted) return fail("duplicate key `" + name + "`");
    slot_ = &slot->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail("not one JSON object");
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::string(invalid_message) + ": " + std::move(why);
    return false;
  }
  // Where the next value goes: the root, the open array's end, or the slot
  // of the last key.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(Json&& value) {
    if (open_.empty()) return fail("not one JSON object");
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (open_.empty() && !container.is_object()) return fail("not one JSON object");
    // open_ holds the envelope and the containers inside it: its size is
    // the depth the new container would have.
    if (open_.size() > max_argument_depth)
      return fail("nested deeper than " + std::to_string(max_argument_depth) + " levels");
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  Json* slot_ = nullptr;
  std::string error_;
};

// The page's text {"id": n, "cmd": "...", "payload": value | "bytes": [...]}:
// one object, each key once, nothing else in it or after it.
Result<CallText> read_call(std::string_view text) {
  CallReader reader;
  bool read = false;
  try {
    read = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) return Error{reader.error().empty() ? std::string(invalid_message) : reader.error()};
  Json& call = reader.root();
  auto id = call.find("id");
  auto cmd = call.find("cmd");
  if (id == call.end() || !id->is_number_unsigned() || cmd == call.end() || !cmd->is_string())
    return Error{std::string(invalid_message) + ": needs a numeric id and a command name"};
  CallText out;
  out.command = std::move(cmd->get_ref<std::string&>());
  auto payload = call.find("payload");
  auto bytes = call.find("bytes");
  if (bytes != call.end()) {
    if (payload != call.end()) return Error{std::string(invalid_message) + ": both payload and bytes"};
    if (!bytes->is_array()) return Error{std::string(invalid_message) + ": bytes must be numbers from 0 to 255"};
    RawBytes raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return Error{std::string(invalid_message) + ": bytes must be numbers from 0 to 255"};
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.payload = std::move(raw);
  } else if (payload != call.end()) {
    out.payload = std::move(*payload);
  }
  return out;
}

// The relay's message: the JSON text of an object the relay builds in its
// own world, exactly {"href": text, "call": text}. The page can write
// neither a key nor `href`; its call is one text inside, read on its own.
struct Envelope {
  std::string href;
  std::string call;
};

// Takes the two texts and refuses anything else: another key, a key twice,
// another kind of value, anything nested.
class EnvelopeReader {
 public:
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t) { return false; }
  bool number_unsigned(Json::number_unsigned_t) { return false; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool start_object(std::size_t) {
    if (opened_) return false;
    opened_ = true;
    return true;
  }
  bool end_object() { return have_href_ && have_call_; }
  bool key(Json::string_t& name) {
    if (name == "href" && !have_href_) {
      target_ = &out_.href;
      have_href_ = true;
    } else if (name == "call" && !have_call_) {
      target_ = &out_.call;
      have_call_ = true;
    } else {
      return false;
    }
    return true;
  }
  bool string(Json::string_t& value) {
    if (!target_) return false;
    *target_ = std::move(value);
    target_ = nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Envelope& result() { return out_; }

 private:
  Envelope out_;
  std::string* target_ = nullptr;
  bool opened_ = false, have_href_ = false, have_call_ = false;
};

std::optional<Envelope> read_envelope(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  GCharPtr text(jsc_value_to_string(message));
  if (!text) return std::nullopt;
  EnvelopeReader reader;
  try {
    if (!Json::sax_parse(std::string_view(text.get()), &reader, nlohmann::detail::input_format_t::json, true))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(reader.result());
}

}  // namespace

void Application::Impl::handle_message(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto state = std::make_shared<ReplyState>(reply, jsc_value_get_context(message), self, record.label,
                                            record.generation);
  auto refuse = [&](const std::string& text) { answer(state, Error{text}); };

  auto envelope = read_envelope(message);
  if (!envelope) return refuse(std::string(invalid_message));
  // Read before anything else looks at it: a call that nests too deep or
  // repeats a key is refused here and runs nothing.
  auto parsed = read_call(envelope->call);
  if (!parsed) return refuse(parsed.error());
  const std::string& command = parsed->command;

  // The origin is the committed document's. The relay's own address of the
  // sending document must agree with it, or the message comes from a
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
  PageCall call{command, std::move(parsed->payload), record.label, record.label, std::move(*admitted),
                Reply([state](Result<Json> r) { answer(state, std::move(r)); }), app};

  bool taken = false;
  if (command.starts_with("plugin:")) {
    std::string_view rest = std::string_view(command).substr(7);
    auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      std::string_view plugin = rest.substr(0, bar), name = rest.substr(bar + 1);
      if (plugin == "event") {
        taken = handle_event_command(record, name, call);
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

bool Application::Impl::handle_event_command(WindowRecord& record, std::string_view name, PageCall& call) {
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
      std::move(call.reply).reject(invalid_args_message("handler", "plugin:event|listen",
                                                         "command plugin:event|listen missing required key handler"));
      return true;
    }
    std::uint64_t id = record.next_listener++;
    record.listeners[id] = {*event, handler_id->get<std::int64_t>()};
    std::move(call.reply).resolve(id);
  } else if (name == "unlisten") {
    auto event_id = args.find("eventId");
    if (event_id != args.end() && event_id->is_number_unsigned()) record.listeners.erase(event_id->get<std::uint64_t>());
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
      std::string label = target.is_string() ? target.get<std::string>()
                          : inner.is_string()  ? inner.get<std::string>()
                                               : std::string();
      if (auto* w = find(label)) deliver(*w, *event, payload);
    }
    std::move(call.reply).resolve(nullptr);
  }
  return true;
}

// ---- Window ----------------------------------------------------------------

namespace {

WindowRecord* record_of(const std::weak_ptr<Application>& app, const std::string& label) {
  if (auto a = app.lock())
    if (auto w = a->get_window(label)) return static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(w->webview()), "zovrin-record"));
  return nullptr;
}

}  // namespace

GtkWindow* Window::gtk_window() const {
  auto* r = record_of(app_, label_);
  return r ? GTK_WINDOW(r->window) : nullptr;
}
WebKitWebView* Window::webview() const {
  auto a = app_.lock();
  if (!a) return nullptr;
  auto* r = a->impl_->find(label_);
  return r ? r->view : nullptr;
}
std::string Window::committed_url() const {
  auto a = app_.lock();
  if (!a) return {};
  auto* r = a->impl_->find(label_);
  return r ? r->committed_uri : std::string();
}
void Window::show() const {
  if (auto* w = gtk_window()) gtk_widget_show(GTK_WIDGET(w));
}
void Window::hide() const {
  if (auto* w = gtk_window()) gtk_widget_hide(GTK_WIDGET(w));
}
void Window::set_focus() const {
  if (auto* w = gtk_window()) gtk_window_present(w);
}
void Window::minimize() const {
  if (auto* w = gtk_window()) gtk_window_iconify(w);
}
void Window::maximize() const {
  if (auto* w = gtk_window()) gtk_window_maximize(w);
}
void Window::unmaximize() const {
  if (auto* w = gtk_window()) gtk_window_unmaximize(w);
}
bool Window::is_maximized() const {
  auto* w = gtk_window();
  return w && gtk_window_is_maximized(w);
}
bool Window::is_visible() const {
  auto* w = gtk_window();
  return w && gtk_widget_get_visible(GTK_WIDGET(w));
}
bool Window::is_fullscreen() const {
  auto* w = gtk_window();
  if (!w) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}
void Window::set_skip_taskbar(bool skip) const {
  if (auto* w = gtk_window()) {
    gtk_window_set_skip_taskbar_hint(w, skip);
    gtk_window_set_skip_pager_hint(w, skip);
  }
}
bool Window::skips_taskbar() const {
  auto* w = gtk_window();
  return w && gtk_window_get_skip_taskbar_hint(w);
}
void Window::eval(std::string script) const {
  if (auto* view = webview())
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
void Window::emit(const std::string& event, const nlohmann::json& payload) const {
  auto a = app_.lock();
  if (!a) return;
  if (auto* r = a->impl_->find(label_)) a->impl_->deliver(*r, event, payload);
}

// ---- Application -------------------------------------------------------------

Application::Application() = default;

Application::~Application() {
  if (!impl_) return;
  for (auto& [label, record] : impl_->windows) {
    record->connections.clear();
    if (record->window) gtk_widget_destroy(record->window);
  }
  impl_->windows.clear();
  impl_->connections.clear();
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->gtk_app) g_object_unref(impl_->gtk_app);
}

const Context& Application::context() const {
  static const Context none;
  return impl_ ? impl_->context : none;
}

std::optional<Window> Application::get_window(std::string_view label) {
  if (!impl_ || !impl_->find(label)) return std::nullopt;
  return Window(weak_from_this(), std::string(label));
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> out;
  if (impl_)
    for (const auto& [label, _] : impl_->windows) out.push_back(label);
  return out;
}

void Application::emit(const std::string& event, const nlohmann::json& payload) {
  run_on_main([weak = weak_from_this(), event, payload] {
    auto app = weak.lock();
    if (!app || !app->impl_) return;
    for (auto& [label, record] : app->impl_->windows) app->impl_->deliver(*record, event, payload);
  });
}

void Application::exit(int code) {
  run_on_main([weak = weak_from_this(), code] {
    auto app = weak.lock();
    if (!app || !app->impl_) return;
    app->impl_->exit_code = code;
    g_application_quit(G_APPLICATION(app->impl_->gtk_app));
  });
}

void Application::on_window_event(const std::string& label, WindowEventHandler handler) {
  if (auto* r = impl_ ? impl_->find(label) : nullptr) r->event_handlers.push_back(std::move(handler));
}

namespace {

void emit_window_event(WindowRecord* record, std::string_view event) {
  auto app = record->impl->self.lock();
  if (!app) return;
  auto window = app->get_window(record->label);
  if (!window) return;
  auto handlers = record->event_handlers;  // a handler may add more
  for (auto& h : handlers) h(*window, event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (record->event_handlers.empty()) return FALSE;
  // With handlers, a close request is theirs to act on.
  emit_window_event(record, "close-requested");
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // A move alone is no resize.
  if (event->width != record->width || event->height != record->height) {
    record->width = event->width;
    record->height = event->height;
    emit_window_event(record, "resized");
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->window = nullptr;
  auto* impl = record->impl;
  std::string label = record->label;
  // Erase after this signal emission has finished with the record.
  post([weak = impl->self, label] {
    if (auto app = weak.lock()) app->internals()->windows.erase(label);
  });
}

// The application's policy, asked inside WebKit's signals: nothing it
// throws may cross WebKit's C frames, and a policy that cannot answer
// refuses.
bool policy_allows(WindowRecord* record, const std::string& address) {
  if (!record->on_navigation) return true;
  try {
    return record->on_navigation(address);
  } catch (...) {
    return false;
  }
}

// WebKit does not say which frame a navigation or a new-window request
// comes from, only whether the user's own click or key led to it. What it
// does say is the requesting document's origin, in the Origin header it
// stamps on a form post, or else in the Referer; a page can narrow or drop
// those but not make them name another origin. True when they name the
// origin of the top document.
bool made_by_top_origin(const WindowRecord* record, WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return false;
  const char* initiator = soup_message_headers_get_one(headers, "Origin");
  if (!initiator) initiator = soup_message_headers_get_one(headers, "Referer");
  if (!initiator) return false;
  auto top = origin_of(record->committed_uri);
  return top && origin_of(initiator) == top;
}

// The policy is asked once per main-frame navigation: when its main
// resource is requested and at each redirect; sub-frame loads are the
// page's own business. A refused navigation is stopped before anything of
// it is shown, so the document stays.
void judge_main_request(WebKitWebView* view, WindowRecord* record, const std::string& address) {
  if (!record->approved.empty() && record->approved == address) {
    record->approved.clear();
    return;
  }
  record->approved.clear();
  if (!policy_allows(record, address)) {
    record->refused = address;
    webkit_web_view_stop_loading(view);
  }
}

void on_main_redirect(WebKitWebResource* resource, WebKitURIRequest* request, WebKitURIResponse* redirected,
                      gpointer data) {
  if (!redirected) return;
  auto* record = static_cast<WindowRecord*>(data);
  if (record->view && webkit_web_view_get_main_resource(record->view) == resource)
    judge_main_request(record->view, record, webkit_uri_request_get_uri(request));
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer data) {
  if (webkit_web_view_get_main_resource(view) != resource) return;
  auto* record = static_cast<WindowRecord*>(data);
  record->connections.add(resource, g_signal_connect(resource, "sent-request", G_CALLBACK(on_main_redirect), record));
  judge_main_request(view, record, webkit_uri_request_get_uri(request));
}

// A refused navigation ends in a failed load; its error page must not
// replace the document either.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  bool ours = failing_uri && record->refused == failing_uri;
  record->refused.clear();
  return ours;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  record->committed_uri = uri ? uri : "";
  // A new document: earlier replies and listeners belong to the old one.
  ++record->generation;
  record->listeners.clear();
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* record = static_cast<WindowRecord*>(data);
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string address = uri ? uri : "";
  // Asking the policy hands a refused address to the system. Unless the
  // user acted, it is asked here only for what the top document's origin
  // requested: a frame of another origin must not open addresses or other
  // applications on its own.
  const bool vouched = webkit_navigation_action_is_user_gesture(action) || made_by_top_origin(record, request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second webview is ever made: an allowed address opens here.
    webkit_policy_decision_ignore(decision);
    if (vouched && policy_allows(record, address)) {
      record->approved = address;
      webkit_web_view_load_uri(view, address.c_str());
    }
    return TRUE;
  }
  // Judged now: a form, so that nothing is posted to an address the window
  // would refuse, and an address the webview cannot load itself (mailto:,
  // file:, other applications' schemes).
  auto kind = webkit_navigation_action_get_navigation_type(action);
  GCharPtr scheme(g_uri_parse_scheme(address.c_str()));
  std::string_view sv = scheme ? scheme.get() : "";
  bool loadable = sv == "http" || sv == "https" || sv == "about" || sv == "data" || sv == "blob" || sv == local_scheme;
  bool form = kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if (!loadable || form) {
    if (vouched) {
      if (!policy_allows(record, address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      record->approved = address;
    } else if (form) {
      const char* method = webkit_uri_request_get_http_method(request);
      // A post that nobody vouches for is stopped: nothing is sent, nothing
      // handed off.
      if (method && std::string_view(method) != "GET") {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // Otherwise it goes on unjudged here. In the main frame it is judged
    // as its load starts, like every main-frame load (judge_main_request);
    // in a sub-frame it stays there, and an address the webview cannot
    // load just fails in that frame.
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

// A page's request for a new window (window.open, target=_blank): no second
// webview is ever made; an allowed address opens in this window. As for a
// new-window decision, only the user or the top document's origin may ask.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string address = uri ? uri : "";
  if (address.empty() || address == "about:blank") return nullptr;
  if (!webkit_navigation_action_is_user_gesture(action) && !made_by_top_origin(record, request)) return nullptr;
  if (policy_allows(record, address)) {
    record->approved = address;
    webkit_web_view_load_uri(view, address.c_str());
  }
  return nullptr;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->impl->handle_message(*record, message, reply);
  return TRUE;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::vector<std::uint8_t>> body;
  std::string path;
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
    const char* host = g_uri_get_host(parsed);
    path = g_uri_get_path(parsed);
    // Exact paths of the table only, on the one host, never decoded.
    if (host && local_host == host && impl->context.assets) body = impl->context.assets->get(path);
    g_uri_unref(parsed);
  }
  if (!body) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto size = static_cast<gssize>(body->size());
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  gtk::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream.get(), size, std::string(mime_for(path)).c_str());
}

// The first launch: setup runs once the loop is ready.
bool first_activation(Application::Impl* impl, Application& app) {
  impl->activated = true;
  // Windows may all be hidden; only an exit ends the application.
  g_application_hold(G_APPLICATION(impl->gtk_app));
  if (impl->setup) {
    if (auto r = impl->setup(app); !r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      impl->exit_code = 1;
      g_application_quit(G_APPLICATION(impl->gtk_app));
      return false;
    }
  }
  if (impl->on_event) impl->on_event(app, RunEvent::ready);
  return true;
}

void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto app = impl->self.lock();
  if (!app) return;
  if (!impl->activated) {
    first_activation(impl, *app);
  } else if (impl->on_event) {
    impl->on_event(*app, RunEvent::reopen);
  }
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto app = impl->self.lock();
  if (!app) return 1;
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(line);
  const bool handed_over = impl->activated;
  if (!impl->activated && !first_activation(impl, *app)) return 1;
  for (auto& component : impl->components) component->on_launch(*app, args, cwd ? cwd : "", handed_over);
  return 0;
}

}  // namespace

Result<Window> Application::create_window(const WindowOptions& options) {
  if (!impl_) return Error{"the application has no desktop"};
  if (options.label.empty() || impl_->find(options.label))
    return Error{"a window labelled '" + options.label + "' already exists"};

  auto record = std::make_unique<WindowRecord>();
  record->impl = impl_.get();
  record->label = options.label;
  record->on_navigation = options.on_navigation;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, channel_name, isolated_world)) {
    g_object_unref(ucm);
    return Error{"cannot register the command channel"};
  }
  auto add_script = [&](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  add_script(std::string(reinterpret_cast<const char*>(zovrin_relay_js),
                         static_cast<std::size_t>(zovrin_relay_js_end - zovrin_relay_js)),
             isolated_world);
  for (const auto& script : impl_->context.global_api_scripts) add_script(script, nullptr);
  if (!options.initialization_script.empty()) add_script(options.initialization_script, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Pages may ask for new windows; every request goes through the policy
  // and none ever gets a second webview.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (!impl_->context.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_set_data(G_OBJECT(view), "zovrin-record", record.get());
  if (options.min_width > 0 || options.min_height > 0)
    gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);

  GtkWidget* window = gtk_application_window_new(impl_->gtk_app);
  if (options.title_hidden) {
    // The title stays the window's name for the system; the bar shows none.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), "menu:minimize,maximize,close");
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
  }
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  // The menu bar, when the application has one, sits above the page.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (GMenuModel* menubar = gtk_application_get_menubar(impl_->gtk_app)) {
    GtkWidget* bar = gtk_menu_bar_new_from_model(menubar);
    gtk_widget_show_all(bar);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  }
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(box);
  gtk_container_add(GTK_CONTAINER(window), box);
  record->window = window;
  record->view = view;

  auto* r = record.get();
  r->connections.add(window, g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), r));
  r->connections.add(window, g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), r));
  r->connections.add(window, g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), r));
  r->connections.add(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), r));
  r->connections.add(view, g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), r));
  r->connections.add(view, g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), r));
  r->connections.add(view, g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), r));
  r->connections.add(view, g_signal_connect(view, "create", G_CALLBACK(on_create), r));
  r->connections.add(webkit_web_view_get_user_content_manager(view),
                     g_signal_connect(webkit_web_view_get_user_content_manager(view),
                                      "script-message-with-reply-received::zovrin", G_CALLBACK(on_script_message), r));
  impl_->windows.emplace(options.label, std::move(record));

  gtk_widget_show(GTK_WIDGET(view));
  if (options.visible) gtk_widget_show(window);
  webkit_web_view_load_uri(view, options.url.c_str());
  return Window(weak_from_this(), options.label);
}

int Application::run(int argc, char** argv, RunEventHandler on_event) {
  impl_->on_event = std::move(on_event);
  int status = g_application_run(G_APPLICATION(impl_->gtk_app), argc, argv);
  // However the loop ended (Quit, a second Quit, a restart), an install
  // step that runs must end first, or the installed application would be
  // left half replaced. The windows go at once; the process waits.
  for (auto& [label, record] : impl_->windows)
    if (record->window) gtk_widget_hide(record->window);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  hold_install_steps();
  if (impl_->activated && impl_->on_event) impl_->on_event(*this, RunEvent::exit);
  return impl_->exit_code ? impl_->exit_code : status;
}

void Application::activate() {
  if (impl_ && !impl_->activated) g_application_activate(G_APPLICATION(impl_->gtk_app));
}

void Application::on_menu_event(MenuEventHandler handler) {
  if (impl_) impl_->menu_handlers.push_back(std::move(handler));
}

void Application::emit_menu_event(const std::string& id) {
  if (!impl_) return;
  auto handlers = impl_->menu_handlers;  // a handler may add more
  for (auto& h : handlers) h(*this, id);
}

// ---- Restart (for the updater) ---------------------------------------------

void request_restart(const AppHandle& app) {
  run_on_main([weak = std::weak_ptr<Application>(app)] {
    auto a = weak.lock();
    if (!a) return;
    auto* impl = a->internals();
    if (!impl) return;
    impl->exit_code = 0;
    g_application_quit(G_APPLICATION(impl->gtk_app));
  });
}

// ---- Builder -----------------------------------------------------------------

Builder& Builder::plugin(std::shared_ptr<Component> component) {
  components_.push_back(std::move(component));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

namespace {
struct MakeShared : Application {};

// True while `pid` runs; a process that has ended but is not yet reaped by
// its parent counts as gone.
bool process_runs(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}
}  // namespace

Result<AppHandle> Builder::build(Context context) {
  if (const char* old = std::getenv("ZOVRIN_RESTARTED_FROM")) {
    const auto pid = static_cast<pid_t>(std::atoi(old));
    for (int i = 0; i < 600 && pid > 0 && process_runs(pid); ++i) g_usleep(50000);
    unsetenv("ZOVRIN_RESTARTED_FROM");
  }
  // Global keys and the status icon are X11 features: on a Wayland session
  // the application runs through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open the display"};
  if (!context.authority) return Error{"no command access authority in the context"};
  adopt_main_thread();
  // Here, on the thread where GTK swaps X error handlers, before any other
  // thread opens an X connection of its own.
  x11::install_error_handler();
  (void)installed_executable();  // a restart starts the path of this moment
  // Tasks on other threads hold handles too; the last one may go there, but
  // the toolkit objects it owns may only be released on the main thread.
  std::shared_ptr<Application> app(new MakeShared, [](MakeShared* a) {
    if (on_main_thread()) {
      delete a;
    } else {
      post([a] { delete a; });
    }
  });
  auto impl = std::make_unique<Application::Impl>();
  impl->self = app;
  impl->components = std::move(components_);
  impl->setup = std::move(setup_);
  impl->handler = std::move(handler_);
  impl->context = std::move(context);
  // One instance per user session when a single-instance component is
  // registered; the launch arguments always reach the first instance.
  bool single = false;
  for (const auto& c : impl->components) single = single || c->name() == "single-instance";
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  impl->gtk_app = gtk_application_new(impl->context.identifier.c_str(), flags);
  if (!impl->gtk_app) return Error{"invalid application identifier '" + impl->context.identifier + "'"};
  impl->web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(local_scheme).c_str(), on_app_scheme,
                                         impl.get(), nullptr);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(impl->web_context);
  if (!impl->context.proxy_url.empty()) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(impl->context.proxy_url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  for (const auto& [pem, host] : impl->context.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!cert) {
      GErrorPtr owned(error);
      return Error{std::string("bad trusted certificate: ") + owned->message};
    }
    webkit_web_context_allow_tls_certificate_for_host(impl->web_context, cert, host.c_str());
    g_object_unref(cert);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(local_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(local_scheme).c_str());

  const Image& icon = impl->context.default_window_icon;
  if (icon.width && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  impl->connections.add(impl->gtk_app,
                        g_signal_connect(impl->gtk_app, "activate", G_CALLBACK(on_activate), impl.get()));
  impl->connections.add(impl->gtk_app,
                        g_signal_connect(impl->gtk_app, "command-line", G_CALLBACK(on_command_line), impl.get()));
  // Registering runs the toolkit's start-up, so windows can be made before
  // the loop runs.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl->gtk_app), nullptr, &error)) {
    GErrorPtr owned(error);
    return Error{std::string("cannot register the application: ") + (owned ? owned->message : "unknown error")};
  }
  app->impl_ = std::move(impl);
  // A second process of a single-instance application only hands over its
  // launch; it sets nothing up.
  if (!g_application_get_is_remote(G_APPLICATION(app->impl_->gtk_app)))
    for (auto& component : app->impl_->components)
      if (auto r = component->initialize(*app); !r) return Error{r.error()};
  return AppHandle(app);
}

}  // namespace shell

