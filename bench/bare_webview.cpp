// The floor the webview benchmarks compare against: a plain GTK window with
// a WebKitWebView, the same settings as Zovrin's window (hardware
// acceleration off), the page from a custom URI scheme, and one script
// message handler with reply that answers a constant.
#include "webview_probe.hpp"

namespace {

// The "app" scheme handler serves probe::page only at probe::page_path. Any other path finishes
// the request with a not-found GError, and the request is finished before the error is freed.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  if (std::string_view(webkit_uri_scheme_request_get_path(request)) != probe::page_path) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new_static does not copy, so probe::page must outlive the request. The memory stream
  // holds its own reference to the bytes, so both local references can be dropped once finish has
  // been called.
  GBytes* bytes = g_bytes_new_static(probe::page.data(), probe::page.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(probe::page.size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Every message on the "bench" handler gets the same constant string back, whatever it carried;
// returning TRUE tells WebKit that this handler answers the reply.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "1.2.23");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const probe::Options options = probe::parse(argc, argv);
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Treating "app" as a secure scheme lets the page served from it run as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  // The "::bench" detail limits the signal to messages posted to the handler registered on the
  // line above.
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The call script given to probe::Runner posts its text to the "bench" handler registered above,
  // so each call reaches on_message.
  probe::Runner runner(view, options, {"(text) => window.webkit.messageHandlers.bench.postMessage(text)"});

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), probe::window_width, probe::window_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // The page is loaded only after the window is shown, through the start URL that probe::start_url
  // builds from the parsed options.
  webkit_web_view_load_uri(view, probe::start_url(options));
  gtk_main();
  return 0;
}
