// Where a window's page may go: the application's policy asked for every
// main-frame navigation, redirect, form and new-window request, and the
// loads that follow.
#include "app_impl.hpp"

namespace shell {

namespace {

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


}  // namespace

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
  if (auto app = record->impl->self.lock())
    for (auto& component : record->impl->components) component->on_document_gone(*app, record->label);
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

}  // namespace shell
