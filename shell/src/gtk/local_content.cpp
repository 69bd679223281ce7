// The application's own content, served under the local scheme and host.
#include "app_impl.hpp"

namespace shell {

namespace {

// Picks a content type from the path's ending alone, case-sensitively. For example, "/app.MJS" or
// a path with no extension gets application/octet-stream.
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

// True only when the address parses and both its scheme and its host equal the local ones. An
// unparsable address or one without a host is not local.
bool is_local_content(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  bool local = local_scheme == g_uri_get_scheme(parsed) && host && local_host == host;
  g_uri_unref(parsed);
  return local;
}

// Answers a local-scheme request from the context's asset table, looking up the raw, still-encoded
// path as is. An unparsable address, another host, a missing table or a missing path all end in a
// not-found error rather than an empty response.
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
  // The memory stream keeps its own reference to the bytes, so this one can be released. The known
  // length is passed along with the content type chosen from the path.
  auto size = static_cast<gssize>(body->size());
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  glib::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream.get(), size, std::string(mime_for(path)).c_str());
}

}  // namespace shell
