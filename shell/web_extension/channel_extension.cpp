// Loaded by every web process of the application: gives the top frame's
// page world one read-only function, __ZOVRIN_CHANNEL__(text), that sends a
// page call to the window's native side and settles with its answer.
//
// Frames below the top one never get it. The document's address that goes
// with each call is read here, never taken from the page, and an answer
// reaches only the document that asked. The window's events for the
// document's listeners come back through here too.
#include <sys/random.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel_protocol.hpp"

namespace {

constexpr const char* function_name = "__ZOVRIN_CHANNEL__";
// The function's own property that names its document.
constexpr const char* document_property = "document";
using shell::channel::call_message;
using shell::channel::event_message;
using shell::channel::gone_message;
constexpr const char* unavailable = "the command channel is not available";

// One document of a page's top frame. A document that the back/forward
// cache keeps leaves its frame and may come back, so which document the
// frame shows is read from the frame itself whenever it matters.
//
// Its number is random, so that the window can tell documents of all its
// web processes apart. Page and frame are held weakly: the document may
// outlive them. The calls on their way share it, so each costs no more
// however many others there are.
struct Document {
  GWeakRef page;
  GWeakRef frame;
  std::uint64_t id;

  Document(WebKitWebPage* p, WebKitFrame* f, std::uint64_t i) : id(i) {
    g_weak_ref_init(&page, p);
    g_weak_ref_init(&frame, f);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();
};
using DocumentRef = std::shared_ptr<Document>;

// Below 2^53, so that it stays exact as a JavaScript number; never 0.
std::uint64_t new_document_id() {
  std::uint64_t id = 0;
  while (id == 0) {
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
      id = (static_cast<std::uint64_t>(g_random_int()) << 32) | g_random_int();
    id &= (std::uint64_t{1} << 53) - 1;
  }
  return id;
}

// The page world's context of the document that `frame` shows now.
JSCContext* shown_context(WebKitFrame* frame) {
  return webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
}

// The number of the document whose page world `context` is, read from that
// document's own channel function (neither it nor the number can be
// replaced by the page); 0 when it has none.
std::uint64_t document_of(JSCContext* context) {
  std::uint64_t out = 0;
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* function = jsc_value_object_get_property(window, function_name);
  JSCValue* id = function && jsc_value_is_function(function)
                     ? jsc_value_object_get_property(function, document_property)
                     : nullptr;
  if (id && jsc_value_is_number(id)) out = static_cast<std::uint64_t>(jsc_value_to_double(id));
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (id) g_object_unref(id);
  if (function) g_object_unref(function);
  g_object_unref(window);
  return out;
}

std::uint64_t shown_document(WebKitFrame* frame) {
  JSCContext* context = shown_context(frame);
  const std::uint64_t out = document_of(context);
  g_object_unref(context);
  return out;
}

// Whether the document is the one its frame shows; the frame is held
// weakly, so a page that has closed shows nothing.
bool is_shown(Document& document) {
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&document.frame));
  if (!frame) return false;
  const bool shown = shown_document(frame) == document.id;
  g_object_unref(frame);
  return shown;
}

// A document that has gone for good (its function collected, no call of it
// on its way) is told to the window, which forgets its listeners. Later,
// from the main loop: this may run inside the collector.
struct Gone {
  GWeakRef page;
  GWeakRef frame;
  std::uint64_t id;
};

gboolean send_gone(gpointer data) {
  auto* gone = static_cast<Gone*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&gone->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&gone->frame));
  if (page && frame)
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(gone_message, g_variant_new(shell::channel::gone_type, gone->id)), nullptr,
        nullptr, nullptr);
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
  g_weak_ref_clear(&gone->page);
  g_weak_ref_clear(&gone->frame);
  delete gone;
  return G_SOURCE_REMOVE;
}

Document::~Document() {
  auto* gone = new Gone{{}, {}, id};
  auto* p = g_weak_ref_get(&page);
  auto* f = g_weak_ref_get(&frame);
  g_weak_ref_init(&gone->page, p);
  g_weak_ref_init(&gone->frame, f);
  if (f) g_object_unref(f);
  if (p) g_object_unref(p);
  g_idle_add(send_gone, gone);
  g_weak_ref_clear(&page);
  g_weak_ref_clear(&frame);
}

// One call on its way: the promise's two functions until the answer comes.
// `own_context`: the call came from the context of the document that the
// frame showed, which the two functions keep alive.
struct Pending {
  DocumentRef document;
  JSCValue* resolve;
  JSCValue* reject;
  bool own_context;
};

// Whether the document that asked is the one its frame shows now. When
// the call came from that document's own context, the frame shows it as
// long as that is the frame's context, which is quicker to ask.
bool answer_is_wanted(Pending& pending) {
  if (!pending.own_context) return is_shown(*pending.document);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&pending.document->frame));
  if (!frame) return false;
  JSCContext* context = shown_context(frame);
  const bool shown = context == jsc_value_get_context(pending.resolve);
  g_object_unref(context);
  g_object_unref(frame);
  return shown;
}

void settle(JSCValue* function, JSCValue* value) {
  if (JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE)) g_object_unref(result);
}

void settle_with_text(JSCValue* function, const char* text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(function), text);
  settle(function, value);
  g_object_unref(value);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  // An answer reaches the document that asked only while its frame shows
  // it: one that has gone, or is kept in the back/forward cache, gets none.
  if (answer_is_wanted(*pending)) {
    GVariant* parameters = answer ? webkit_user_message_get_parameters(answer) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(shell::channel::answer_type))) {
      gboolean ok = FALSE;
      const char* text = nullptr;
      g_variant_get(parameters, shell::channel::answer_read, &ok, &text);
      JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(pending->resolve), text);
      if (value) {
        settle(ok ? pending->resolve : pending->reject, value);
        g_object_unref(value);
      } else {
        settle_with_text(pending->reject, unavailable);
      }
    } else {
      settle_with_text(pending->reject, unavailable);
    }
  }
  if (answer) g_object_unref(answer);
  if (error) g_error_free(error);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

struct Send {
  WebKitWebPage* page;
  WebKitFrame* frame;
  const DocumentRef& document;
  GBytes* text;
  bool own_context;
};

// The document's own address, read through `location`, which no page script
// can replace (both it and its `href` are unforgeable). The frame's address
// will not do: it may still name a load that was started and refused.
std::string document_address(WebKitFrame* frame) {
  std::string out;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* location = jsc_value_object_get_property(window, "location");
  JSCValue* href =
      location && jsc_value_is_object(location) ? jsc_value_object_get_property(location, "href") : nullptr;
  if (href && jsc_value_is_string(href)) {
    gchar* text = jsc_value_to_string(href);
    if (text && g_utf8_validate(text, -1, nullptr)) out = text;
    g_free(text);
  }
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (href) g_object_unref(href);
  if (location) g_object_unref(location);
  g_object_unref(window);
  g_object_unref(context);
  return out;
}

void send_call(JSCValue* resolve, JSCValue* reject, gpointer data) {
  const auto* send = static_cast<const Send*>(data);
  const std::string href = document_address(send->frame);
  auto* pending =
      new Pending{send->document, JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject)), send->own_context};
  // The call goes as the page's bytes, whatever they hold: native code reads
  // it strictly and refuses what is not one call. The document's number
  // goes with it, for the listeners it registers.
  GVariant* call = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, send->text, TRUE);
  WebKitUserMessage* message = webkit_user_message_new(
      call_message,
      g_variant_new(shell::channel::call_build, href.c_str(), static_cast<guint64>(send->document->id), call));
  webkit_web_page_send_message_to_view(send->page, message, nullptr, on_answer, pending);
}

void refuse_call(JSCValue*, JSCValue* reject, gpointer) { settle_with_text(reject, unavailable); }

JSCValue* call(JSCValue* text, gpointer data) {
  const DocumentRef& document = *static_cast<DocumentRef*>(data);
  JSCContext* context = jsc_context_get_current();
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&document->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&document->frame));
  JSCContext* shown = frame ? shown_context(frame) : nullptr;
  JSCValue* promise;
  // Only while its frame shows it, also when it came back from the cache.
  if (page && shown && document_of(shown) == document->id) {
    // As JavaScript makes it a text, with its length: a NUL inside stays.
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    Send send{page, frame, document, bytes ? bytes : g_bytes_new(nullptr, 0), shown == context};
    promise = jsc_value_new_promise(context, send_call, &send);
    g_bytes_unref(send.text);
  } else {
    promise = jsc_value_new_promise(context, refuse_call, nullptr);
  }
  if (shown) g_object_unref(shown);
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
  return promise;
}

void free_document(gpointer data) { delete static_cast<DocumentRef*>(data); }

// The page's top frame, held weakly on the page; events look it up.
constexpr const char* top_frame_key = "zovrin-top-frame";

void free_weak_ref(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

void remember_top_frame(WebKitWebPage* page, WebKitFrame* frame) {
  if (auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), top_frame_key))) {
    g_weak_ref_set(ref, frame);
    return;
  }
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, frame);
  g_object_set_data_full(G_OBJECT(page), top_frame_key, ref, free_weak_ref);
}

WebKitFrame* top_frame(WebKitWebPage* page) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), top_frame_key));
  return ref ? static_cast<WebKitFrame*>(g_weak_ref_get(ref)) : nullptr;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  remember_top_frame(page, frame);
  auto* document = new DocumentRef(std::make_shared<Document>(page, frame, new_document_id()));
  const double id = static_cast<double>((*document)->id);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, function_name, G_CALLBACK(call), document, free_document,
                                              JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
  // Neither writable nor configurable, as the function on the window: a
  // page cannot put its own in their place.
  JSCValue* number = jsc_value_new_number(context, id);
  jsc_value_object_define_property_data(function, document_property, JSC_VALUE_PROPERTY_ENUMERABLE, number);
  JSCValue* window = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(window, function_name, JSC_VALUE_PROPERTY_ENUMERABLE, function);
  g_object_unref(window);
  g_object_unref(number);
  g_object_unref(function);
  g_object_unref(context);
}

// An event of the window for one listener: handed to the listener's
// document only if the top frame shows it now, as the page API's callback
// that the listener named.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), event_message) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(shell::channel::event_type))) return TRUE;
  guint64 document = 0;
  gint64 handler = 0;
  const char* text = nullptr;
  g_variant_get(parameters, shell::channel::event_read, &document, &handler, &text);
  WebKitFrame* frame = top_frame(page);
  if (!frame) return TRUE;
  JSCContext* context = shown_context(frame);
  g_object_unref(frame);
  if (document_of(context) != document) {
    g_object_unref(context);
    return TRUE;
  }
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* internals = jsc_value_object_get_property(window, "__ZOVRIN_INTERNALS__");
  JSCValue* event = jsc_value_new_from_json(context, text);
  if (internals && jsc_value_is_object(internals) && event) {
    JSCValue* result = jsc_value_object_invoke_method(internals, "runCallback", G_TYPE_DOUBLE,
                                                      static_cast<double>(handler), JSC_TYPE_VALUE, event, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (event) g_object_unref(event);
  if (internals) g_object_unref(internals);
  g_object_unref(window);
  g_object_unref(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

// Who may have started a navigation of the top document, as this process
// sees the page's documents, and the top document's own window.open. WebKit
// tells the window neither which frame nor which document asked for a
// navigation or a window; the window hands an address to the system only
// for the user's current action or the top document's own request, so it
// asks here.
namespace {

using shell::channel::initiators_message;
using shell::channel::top_open_message;
// On a frame: it has had the user's input, which lets WebKit have it
// navigate the top document from then on, whatever document it shows.
constexpr const char* interacted_key = "zovrin-interacted";
constexpr const char* watched_key = "zovrin-watched-frames";
constexpr const char* main_frame_key = "zovrin-watched-main-frame";

// A world of our own in every document of every frame: what runs in it
// sees the document as it is, whatever the page's scripts change.
WebKitScriptWorld* inspection_world() {
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

// The frames below the top one that have shown a document, held weakly.
struct WatchedFrames {
  std::vector<std::unique_ptr<GWeakRef>> frames;
  WatchedFrames() = default;
  WatchedFrames(const WatchedFrames&) = delete;
  WatchedFrames& operator=(const WatchedFrames&) = delete;
  ~WatchedFrames() {
    for (auto& ref : frames) g_weak_ref_clear(ref.get());
  }
  // Calls `visit` on each frame still there and forgets the others.
  template <typename Visit>
  void each(Visit visit) {
    std::erase_if(frames, [&](const std::unique_ptr<GWeakRef>& ref) {
      auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(ref.get()));
      if (!frame) {
        g_weak_ref_clear(ref.get());
        return true;
      }
      visit(frame);
      g_object_unref(frame);
      return false;
    });
  }
  void add(WebKitFrame* frame) {
    bool known = false;
    each([&](WebKitFrame* f) { known = known || f == frame; });
    if (known) return;
    frames.push_back(std::make_unique<GWeakRef>());
    g_weak_ref_init(frames.back().get(), frame);
  }
};

WatchedFrames& watched_frames(WebKitWebPage* page) {
  auto* watched = static_cast<WatchedFrames*>(g_object_get_data(G_OBJECT(page), watched_key));
  if (!watched) {
    watched = new WatchedFrames;
    g_object_set_data_full(G_OBJECT(page), watched_key, watched,
                           [](gpointer data) { delete static_cast<WatchedFrames*>(data); });
  }
  return *watched;
}

// What our world reads of the document a frame shows now; nothing when no
// script may run in it.
struct DocumentFacts {
  std::string origin;  // "null" when opaque
  bool attached = false;
  bool activated = false;
  bool grants_top_navigation = false;  // a frame of it sandboxed with allow-top-navigation
};

std::optional<DocumentFacts> facts_of(WebKitFrame* frame) {
  static constexpr const char* script =
      "[self.origin, self.top !== null,"
      " navigator.userActivation ? navigator.userActivation.hasBeenActive : true,"
      " Array.prototype.some.call(document.querySelectorAll('iframe[sandbox]'), (f) =>"
      "   f.sandbox.contains('allow-top-navigation') || "
      "f.sandbox.contains('allow-top-navigation-to-custom-protocols'))]";
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, inspection_world());
  if (!context) return std::nullopt;
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  std::optional<DocumentFacts> out;
  if (!jsc_context_get_exception(context) && value && jsc_value_is_array(value)) {
    JSCValue* item[4];
    for (guint i = 0; i < 4; ++i) item[i] = jsc_value_object_get_property_at_index(value, i);
    if (jsc_value_is_string(item[0])) {
      gchar* origin = jsc_value_to_string(item[0]);
      out = DocumentFacts{origin, jsc_value_to_boolean(item[1]) != FALSE, jsc_value_to_boolean(item[2]) != FALSE,
                          jsc_value_to_boolean(item[3]) != FALSE};
      g_free(origin);
    }
    for (auto* v : item) g_object_unref(v);
  }
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (value) g_object_unref(value);
  g_object_unref(context);
  return out;
}

bool interacted(WebKitFrame* frame) { return g_object_get_data(G_OBJECT(frame), interacted_key) != nullptr; }

// The frames whose documents have had the user's activation keep it in
// mind: an activation reaches the ancestors of the document the user
// touched too, and WebKit lets the frame keep navigating the top after it
// has shown another document.
void remember_activated_frames(WebKitWebPage* page) {
  watched_frames(page).each([](WebKitFrame* frame) {
    if (interacted(frame)) return;
    auto facts = facts_of(frame);
    if (facts && facts->activated) g_object_set_data(G_OBJECT(frame), interacted_key, GINT_TO_POINTER(1));
  });
}

std::string host_of_origin(const std::string& origin) {
  std::string out;
  if (GUri* uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* host = g_uri_get_host(uri)) out = host;
    g_uri_unref(uri);
  }
  return out;
}

// Whether two hosts may belong to one site (WebKit lets a frame of the top
// document's site navigate it freely). Without the list of public suffixes,
// hosts that end in the same two labels count as one site.
bool may_be_same_site(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || a == b) return true;
  auto is_address = [](const std::string& host) {
    return host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
  };
  if (is_address(a) || is_address(b)) return false;
  auto last_two_labels = [](const std::string& host) {
    const auto last = host.rfind('.');
    if (last == std::string::npos || last == 0) return host;
    const auto before = host.rfind('.', last - 1);
    return before == std::string::npos ? host : host.substr(before + 1);
  };
  return last_two_labels(a) == last_two_labels(b);
}

// Whether any document of the page other than the top document and those
// of its own origin could navigate the top document without the user's
// current action, as WebKit allows: one of an opaque origin (its sandbox
// may allow it), one whose frame has had the user's input, one of the top
// document's site, one in a frame that the top document's own side
// sandboxed with allow-top-navigation, or one whose document cannot be
// read. When none can, the navigation was the top document's own.
bool others_may_navigate_top(WebKitWebPage* page) {
  auto* main_ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), main_frame_key));
  auto* main = main_ref ? static_cast<WebKitFrame*>(g_weak_ref_get(main_ref)) : nullptr;
  auto top = main ? facts_of(main) : std::nullopt;
  if (main) g_object_unref(main);
  if (!top || top->grants_top_navigation) return true;
  const std::string top_host = host_of_origin(top->origin);
  bool others = false;
  watched_frames(page).each([&](WebKitFrame* frame) {
    if (others) return;
    auto facts = facts_of(frame);
    if (!facts) {
      others = true;
      return;
    }
    if (!facts->attached) return;
    if (facts->origin != "null" && facts->origin == top->origin) {
      others = facts->grants_top_navigation;
      return;
    }
    if (facts->activated) g_object_set_data(G_OBJECT(frame), interacted_key, GINT_TO_POINTER(1));
    others = facts->origin == "null" || interacted(frame) || may_be_same_site(host_of_origin(facts->origin), top_host);
  });
  return others;
}

void free_weak_ref_of(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

GWeakRef* weak_ref_to(gpointer object) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, object);
  return ref;
}

void on_user_input(gpointer data) {
  if (auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(data)))) {
    remember_activated_frames(page);
    g_object_unref(page);
  }
}

// Every document below the top one: its frame is watched, and the user's
// input in it (what gives a document the user's activation) is noticed
// before any script of the page sees it.
void on_inspected_document(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) return;
  watched_frames(page).add(frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* noticed = jsc_value_new_function(context, nullptr, G_CALLBACK(on_user_input), weak_ref_to(page),
                                             free_weak_ref_of, G_TYPE_NONE, 0);
  JSCValue* watch = jsc_context_evaluate(
      context,
      "(noticed) => { for (const type of ['keydown', 'mousedown', 'pointerdown', 'pointerup', 'touchend'])"
      " addEventListener(type, (e) => { if (e.isTrusted) noticed(); }, true); }",
      -1);
  if (watch && jsc_value_is_function(watch))
    if (JSCValue* result = jsc_value_function_call(watch, JSC_TYPE_VALUE, noticed, G_TYPE_NONE)) g_object_unref(result);
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (watch) g_object_unref(watch);
  g_object_unref(noticed);
  g_object_unref(context);
}

gboolean on_initiators_asked(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), initiators_message) != 0) return FALSE;
  webkit_user_message_send_reply(
      message, webkit_user_message_new(initiators_message, g_variant_new_boolean(others_may_navigate_top(page))));
  return TRUE;
}

// Addresses the window may not show in the top frame: it names each before
// it lets a navigation to it go on, since it cannot tell which frame is
// to load it, and this process stops the top frame's request for it before
// the request leaves (a frame below may load it). Counted per naming; the
// oldest are forgotten past a bound.
using shell::channel::refusal_message;
using shell::channel::refused_message;
constexpr const char* refusals_key = "zovrin-main-refusals";
using shell::channel::stopped_address;
constexpr std::size_t max_refusals = 1024;

struct Refusals {
  std::map<std::string, int> count;
  std::deque<std::string> order;
};

std::string request_address(const char* uri) {
  std::string out = uri ? uri : "";
  return out.substr(0, out.find('#'));
}

Refusals& refusals_of(WebKitWebPage* page) {
  auto* refusals = static_cast<Refusals*>(g_object_get_data(G_OBJECT(page), refusals_key));
  if (!refusals) {
    refusals = new Refusals;
    g_object_set_data_full(G_OBJECT(page), refusals_key, refusals,
                           [](gpointer data) { delete static_cast<Refusals*>(data); });
  }
  return *refusals;
}

void forget_one(Refusals& refusals, const std::string& address) {
  auto it = refusals.count.find(address);
  if (it != refusals.count.end() && --it->second <= 0) refusals.count.erase(it);
}

gboolean on_refusal(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), refusal_message) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(shell::channel::refusal_type))) {
    const char* address = nullptr;
    gboolean refuse = FALSE;
    g_variant_get(parameters, shell::channel::refusal_read, &address, &refuse);
    auto& refusals = refusals_of(page);
    const std::string key = request_address(address);
    if (refuse) {
      ++refusals.count[key];
      refusals.order.push_back(key);
      if (refusals.order.size() > max_refusals) {
        forget_one(refusals, refusals.order.front());
        refusals.order.pop_front();
      }
    } else {
      refusals.count.erase(key);
    }
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(refusal_message, nullptr));
  return TRUE;
}

// Whether a request is the top frame's own document (its main resource or
// a redirect of it): WebKit says so in Sec-Fetch-Dest; where it does not
// send that header, the request is the one the top frame is loading.
bool is_top_document_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr)
    return g_ascii_strcasecmp(destination, "document") == 0;
  const char* loading = redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
  return request_address(loading) == request_address(webkit_web_page_get_uri(page));
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  auto* refusals = static_cast<Refusals*>(g_object_get_data(G_OBJECT(page), refusals_key));
  if (!refusals || refusals->count.empty()) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string key = request_address(uri);
  if (!refusals->count.contains(key) || !is_top_document_request(page, request, redirected)) return FALSE;
  forget_one(*refusals, key);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(refused_message, g_variant_new(shell::channel::refused_type, uri, redirected != nullptr)),
      nullptr, nullptr, nullptr);
  // Cancelled, WebKit would put an empty document in place of the shown
  // one; an address of no scheme it knows fails before anything is shown,
  // and nothing leaves.
  webkit_uri_request_set_uri(request, stopped_address);
  return FALSE;
}

void on_page_for_initiators(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_initiators_asked), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_refusal), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

// The top document's own window.open tells the window when it starts and
// ends, so that the window request it makes in between is known as the top
// document's. Only scripts of the top document's origin can reach it.
//
// Each top document is numbered in our world, where the page cannot see or
// change the number, so that a call is told only while the top frame shows
// the document its function was made for (also when the back/forward cache
// brings that document back).
constexpr const char* top_document_property = "zovrinTopDocument";

struct TopOpen {
  GWeakRef page;
  GWeakRef frame;
  double document;
};

void free_top_open(gpointer data) {
  auto* open = static_cast<TopOpen*>(data);
  g_weak_ref_clear(&open->page);
  g_weak_ref_clear(&open->frame);
  delete open;
}

double shown_top_document(WebKitFrame* frame) {
  double out = 0;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, inspection_world());
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* number = jsc_value_object_get_property(window, top_document_property);
  if (number && jsc_value_is_number(number)) out = jsc_value_to_double(number);
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (number) g_object_unref(number);
  g_object_unref(window);
  g_object_unref(context);
  return out;
}

void on_top_open(gboolean opening, gpointer data) {
  auto* open = static_cast<TopOpen*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&open->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&open->frame));
  if (page && frame && shown_top_document(frame) == open->document)
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(top_open_message, g_variant_new_boolean(opening)), nullptr, nullptr, nullptr);
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void on_top_document(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), main_frame_key, weak_ref_to(frame), free_weak_ref_of);
  static double documents = 0;
  const double document = ++documents;
  JSCContext* inspection = webkit_frame_get_js_context_for_script_world(frame, inspection_world());
  JSCValue* inspected = jsc_context_get_global_object(inspection);
  JSCValue* number = jsc_value_new_number(inspection, document);
  jsc_value_object_define_property_data(inspected, top_document_property, JSC_VALUE_PROPERTY_ENUMERABLE, number);
  g_object_unref(number);
  g_object_unref(inspected);
  g_object_unref(inspection);

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* open = new TopOpen{{}, {}, document};
  g_weak_ref_init(&open->page, page);
  g_weak_ref_init(&open->frame, frame);
  JSCValue* mark = jsc_value_new_function(context, nullptr, G_CALLBACK(on_top_open), open, free_top_open, G_TYPE_NONE,
                                          1, G_TYPE_BOOLEAN);
  // Before any script of the page: the original window.open is taken now,
  // and the page sees a function of the same name, length and effect.
  JSCValue* wrap = jsc_context_evaluate(context,
                                        "(mark) => { const open = window.open, apply = Reflect.apply;"
                                        " const wrapped = { open(...args) { mark(true);"
                                        " try { return apply(open, this, args); } finally { mark(false); } } }.open;"
                                        " Object.defineProperty(window, 'open', { value: wrapped, writable: true,"
                                        " enumerable: true, configurable: true }); }",
                                        -1);
  if (wrap && jsc_value_is_function(wrap))
    if (JSCValue* result = jsc_value_function_call(wrap, JSC_TYPE_VALUE, mark, G_TYPE_NONE)) g_object_unref(result);
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (wrap) g_object_unref(wrap);
  g_object_unref(mark);
  g_object_unref(context);
}

void watch_initiators(WebKitWebExtension* extension) {
  g_signal_connect(inspection_world(), "window-object-cleared", G_CALLBACK(on_inspected_document), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_top_document), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_for_initiators), nullptr);
}

}  // namespace
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // The channel is in the page's own world only.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  // A world of our own watches the page's documents for the navigation
  // policy; it runs nothing of the page's and gives the page nothing.
  watch_initiators(extension);
}
