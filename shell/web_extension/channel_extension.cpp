// Loaded by every web process of the application: gives the top frame's
// page world one read-only function, __ZOVRIN_CHANNEL__(text), that sends a
// page call to the window's native side and settles with its answer.
//
// Frames below the top one never get it. The document's address that goes
// with each call is read here, never taken from the page, and an answer
// reaches only the document that asked.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

namespace {

constexpr const char* function_name = "__ZOVRIN_CHANNEL__";
constexpr const char* call_message = "zovrin:call";
constexpr const char* unavailable = "the command channel is not available";

// The top frame's documents of a page are counted, so that a function or an
// answer of a document that has gone is told apart from the current one.
std::uint64_t current_document(WebKitWebPage* page) {
  return reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(page), "zovrin-document"));
}

void next_document(WebKitWebPage* page) {
  g_object_set_data(G_OBJECT(page), "zovrin-document",
                    reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(current_document(page) + 1)));
}

// What one document's function knows: its page and top frame (weakly: the
// function may outlive them) and which of the page's documents it belongs
// to.
struct Owner {
  GWeakRef page;
  GWeakRef frame;
  std::uint64_t document;
};

void free_owner(gpointer data) {
  auto* owner = static_cast<Owner*>(data);
  g_weak_ref_clear(&owner->page);
  g_weak_ref_clear(&owner->frame);
  delete owner;
}

// One call on its way: the promise's two functions until the answer comes.
struct Pending {
  GWeakRef page;
  std::uint64_t document;
  JSCValue* resolve;
  JSCValue* reject;
};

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
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&pending->page));
  // An answer for a document that has been replaced goes nowhere.
  if (page && current_document(page) == pending->document) {
    GVariant* parameters = answer ? webkit_user_message_get_parameters(answer) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
      gboolean ok = FALSE;
      const char* text = nullptr;
      g_variant_get(parameters, "(b&s)", &ok, &text);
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
  if (page) g_object_unref(page);
  if (answer) g_object_unref(answer);
  if (error) g_error_free(error);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  g_weak_ref_clear(&pending->page);
  delete pending;
}

struct Send {
  WebKitWebPage* page;
  WebKitFrame* frame;
  std::uint64_t document;
  GBytes* text;
};

// The document's own address, read through `location`, which no page script
// can replace (both it and its `href` are unforgeable). The frame's address
// will not do: it may still name a load that was started and refused.
std::string document_address(WebKitFrame* frame) {
  std::string out;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* location = jsc_value_object_get_property(window, "location");
  JSCValue* href = location && jsc_value_is_object(location) ? jsc_value_object_get_property(location, "href") : nullptr;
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
  auto* pending = new Pending{{}, send->document, JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  g_weak_ref_init(&pending->page, send->page);
  // The call goes as the page's bytes, whatever they hold: native code reads
  // it strictly and refuses what is not one call.
  GVariant* call = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, send->text, TRUE);
  WebKitUserMessage* message = webkit_user_message_new(call_message, g_variant_new("(s@ay)", href.c_str(), call));
  webkit_web_page_send_message_to_view(send->page, message, nullptr, on_answer, pending);
}

void refuse_call(JSCValue*, JSCValue* reject, gpointer) { settle_with_text(reject, unavailable); }

JSCValue* call(JSCValue* text, gpointer data) {
  auto* owner = static_cast<Owner*>(data);
  JSCContext* context = jsc_context_get_current();
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&owner->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&owner->frame));
  JSCValue* promise;
  if (page && frame && current_document(page) == owner->document) {
    // As JavaScript makes it a text, with its length: a NUL inside stays.
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    Send send{page, frame, owner->document, bytes ? bytes : g_bytes_new(nullptr, 0)};
    promise = jsc_value_new_promise(context, send_call, &send);
    g_bytes_unref(send.text);
  } else {
    promise = jsc_value_new_promise(context, refuse_call, nullptr);
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
  return promise;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  next_document(page);
  auto* owner = new Owner{{}, {}, current_document(page)};
  g_weak_ref_init(&owner->page, page);
  g_weak_ref_init(&owner->frame, frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, function_name, G_CALLBACK(call), owner, free_owner,
                                              JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
  JSCValue* window = jsc_context_get_global_object(context);
  // Neither writable nor configurable: a page cannot put its own in its place.
  jsc_value_object_define_property_data(window, function_name, JSC_VALUE_PROPERTY_ENUMERABLE, function);
  g_object_unref(window);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // Only the page's own world: the shell runs no script in any other.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
