// A window lives for the whole run, so it comes back by itself: when its
// web process ends abnormally (a crash, the memory limit, the system's
// out-of-memory killer) it loads its current address again, and while a
// load of its own address fails for want of a network it tries again, each
// time a little later, and at once when the window is shown or the network
// changes.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "app_impl.hpp"

namespace shell {

namespace {

// More abnormal ends than this within the window of time and the window
// stops reloading until it is shown again: a page that kills its process
// each time it loads would otherwise keep a core busy for good.
constexpr std::size_t ends_allowed = 3;
constexpr std::int64_t ends_window_us = 60 * G_USEC_PER_SEC;
// Retries after a network failure: 1 s, doubling, at most about a minute.
constexpr unsigned first_retry_ms = 1000;
constexpr unsigned last_retry_ms = 60000;

std::string request_address(const std::string& address) { return address.substr(0, address.find('#')); }

// Failures that another try may mend once the network is there: no name
// resolution, no route, no connection, a connection (also one to the proxy)
// that broke on the way. Not a cancelled load, a refused certificate or a policy.
bool is_network_error(const GError* error) {
  if (!error) return false;
  if (error->domain == G_RESOLVER_ERROR) return true;
  if (error->domain == WEBKIT_NETWORK_ERROR) return error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
  if (error->domain != G_IO_ERROR) return false;
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_CONNECTION_CLOSED:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
    case G_IO_ERROR_PARTIAL_INPUT:
      return true;
    default:
      return false;
  }
}

void stop_timer(WindowRecord::Recovery& r) {
  if (r.timer) g_source_remove(r.timer);
  r.timer = 0;
}

void retry_now(WindowRecord* record) {
  auto& r = record->recovery;
  stop_timer(r);
  if (r.retry_address.empty() || !record->view) return;
  ++r.retries;
  webkit_web_view_load_uri(record->view, r.retry_address.c_str());
}

void schedule_retry(WindowRecord* record) {
  auto& r = record->recovery;
  stop_timer(r);
  unsigned delay = first_retry_ms;
  for (int i = 0; i < r.retries && delay < last_retry_ms; ++i) delay *= 2;
  delay = std::min(delay, last_retry_ms);
  r.timer = g_timeout_add(
      delay,
      [](gpointer data) {
        auto* due = static_cast<WindowRecord*>(data);
        due->recovery.timer = 0;
        retry_now(due);
        return G_SOURCE_REMOVE;
      },
      record);
}

void stop_retrying(WindowRecord::Recovery& r) {
  stop_timer(r);
  r.retry_address.clear();
  r.retries = 0;
}

// The current document again, from the window's history; before any
// document, the window's own address.
void reload(WindowRecord* record) {
  auto& r = record->recovery;
  const char* current = webkit_web_view_get_uri(record->view);
  r.reloading = current && *current ? current : r.home;
  if (r.reloading.empty()) return;
  if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(record->view)))
    webkit_web_view_reload(record->view);
  else
    webkit_web_view_load_uri(record->view, r.reloading.c_str());
}

}  // namespace

WindowRecord::Recovery::~Recovery() { stop_timer(*this); }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* record = static_cast<WindowRecord*>(data);
  auto& r = record->recovery;
  // Its documents are dead: their calls are answered nowhere, their
  // listeners go, and so does what the components keep for them.
  ++r.process;
  r.process_gone = true;
  record->listeners.clear();
  if (auto app = record->impl->self.lock())
    for (auto& component : record->impl->components) component->on_document_gone(*app, record->label);
  stop_timer(r);

  const std::int64_t now = g_get_monotonic_time();
  std::erase_if(r.ends, [&](std::int64_t at) { return now - at >= ends_window_us; });
  r.ends.push_back(now);
  if (r.ends.size() >= ends_allowed) {
    // The ends are kept: shown again within the minute, one more end and
    // it waits again.
    r.waiting_to_be_shown = true;
    std::fprintf(stderr,
                 "Zovrin: the web page of window '%s' stopped %zu times within a minute; it is loaded again when "
                 "the window is shown again\n",
                 record->label.c_str(), ends_allowed);
    return;
  }
  reload(record);
}

gboolean on_recovery_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  auto& r = record->recovery;
  r.load_failed = true;
  if (!failing_uri || !is_network_error(error)) return FALSE;
  const std::string address = request_address(failing_uri);
  const bool own = address == request_address(r.home) ||
                   (!r.reloading.empty() && address == request_address(r.reloading)) ||
                   (!r.retry_address.empty() && address == request_address(r.retry_address));
  if (!own) return FALSE;
  // WebKit's error page follows, a load of its own.
  r.error_page_due = true;
  r.retry_address = failing_uri;
  schedule_retry(record);
  return FALSE;
}

void on_recovery_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& r = static_cast<WindowRecord*>(data)->recovery;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      r.load_failed = false;
      r.error_page = std::exchange(r.error_page_due, false);
      break;
    case WEBKIT_LOAD_COMMITTED:
      r.process_gone = false;
      if (!r.error_page) r.reloading.clear();
      break;
    case WEBKIT_LOAD_FINISHED:
      if (!r.load_failed && !r.error_page) stop_retrying(r);
      break;
    default:
      break;
  }
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (available && record->recovery.timer) retry_now(record);
}

void recover_when_shown(WindowRecord& record) {
  auto& r = record.recovery;
  if (r.waiting_to_be_shown) {
    r.waiting_to_be_shown = false;
    reload(&record);
  } else if (r.timer) {
    retry_now(&record);
  }
}

}  // namespace shell
