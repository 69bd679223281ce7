// Where a window's page may go: the application's policy asked for every
// main-frame navigation, redirect, form and new-window request, and the
// loads that follow.
//
// Asking the policy hands a refused address to the system, so it is asked
// only for what the user's current action (the click or key that WebKit
// reports with a request) or the top document itself started; any other
// refused request is stopped, and nobody hears of it. WebKit names neither
// the frame nor the document behind a request. The window's module in the
// web process, which sees the page's documents, tells whether a document
// other than the top one could have started a navigation of the top, and
// when the top document's own window.open runs
// (shell/web_extension/channel_extension.cpp).
#include "app_impl.hpp"

namespace shell {

namespace {

constexpr const char* initiators_message = "zovrin:initiators";
constexpr const char* top_open_message = "zovrin:top-open";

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

// A form post carries the Origin header of the document that sent it: a
// page can drop it but not make it name another origin, and an opaque
// document's is "null". True when it names the top document's origin.
bool posted_by_top_origin(const WindowRecord* record, WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* initiator = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!initiator) return false;
  auto top = origin_of(record->committed_uri);
  return top && origin_of(initiator) == top;
}

bool same_origin(const std::string& a, const std::string& b) {
  auto origin = origin_of(a);
  return origin && origin == origin_of(b);
}

// Addresses compared as requests: a fragment is no part of the load's.
std::string request_address(const std::string& address) { return address.substr(0, address.find('#')); }
bool same_request(const std::string& a, const std::string& b) { return request_address(a) == request_address(b); }

// The navigations let go on without the user or the top document behind
// them, by address: a later request of the same address decides.
void note_verdict(WindowRecord* record, const std::string& address, bool vouched) {
  const auto key = request_address(address);
  if (vouched) {
    record->unvouched.erase(key);
    record->unvouched_before.erase(key);
  } else {
    record->unvouched.insert(key);
  }
}

bool take_verdict(WindowRecord* record, const std::string& address) {
  const auto key = request_address(address);
  const auto dropped = record->unvouched.erase(key) + record->unvouched_before.erase(key);
  return dropped == 0;
}

// The window's question without a hand-off, under the same rule.
bool window_permits(WindowRecord* record, const std::string& address) {
  if (!record->permits) return same_origin(address, record->committed_uri);
  try {
    return record->permits(address);
  } catch (...) {
    return false;
  }
}

// Whether the main frame may show `address`, an address of the load on its
// way. One that neither the user nor the top document asked for is not
// put to the policy, so that nothing of it reaches the system: it goes on
// only where the window permits it anyway.
bool main_address_allowed(WindowRecord* record, const std::string& address, bool vouched) {
  record->main_load_judged = address;
  if (!vouched && !same_origin(address, record->committed_uri)) return window_permits(record, address);
  return policy_allows(record, address);
}

// The policy is asked once per main-frame navigation: when its main
// resource is requested and at each redirect, with the verdict on who
// started the navigation; sub-frame loads are the page's own business. A
// refused navigation is stopped before anything of it is shown, so the
// document stays.
void judge_main_request(WebKitWebView* view, WindowRecord* record, const std::string& address, bool redirect) {
  if (!redirect) record->main_load_vouched = take_verdict(record, address);
  if (!record->approved.empty() && same_request(record->approved, address)) {
    record->approved.clear();
    record->main_load_judged = address;
    return;
  }
  record->approved.clear();
  if (!main_address_allowed(record, address, record->main_load_vouched)) {
    record->refused = address;
    webkit_web_view_stop_loading(view);
  }
}

void on_main_redirect(WebKitWebResource* resource, WebKitURIRequest* request, WebKitURIResponse* redirected,
                      gpointer data) {
  if (!redirected) return;
  auto* record = static_cast<WindowRecord*>(data);
  if (record->view && webkit_web_view_get_main_resource(record->view) == resource)
    judge_main_request(record->view, record, webkit_uri_request_get_uri(request), true);
}

// A navigation that decide-policy lets go on with neither the user's
// current action nor a post of the top document's behind it: the web
// process says whether a document other than the top one could have
// started it. Until it answers, WebKit waits for the decision.
struct PendingVerdict {
  WebKitPolicyDecision* decision;
  std::weak_ptr<Application> app;
  std::string label;
  std::string address;
};

void on_initiators_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingVerdict> pending(static_cast<PendingVerdict*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  GVariant* parameters = answer ? webkit_user_message_get_parameters(answer) : nullptr;
  // Without an answer, another document may have.
  const bool others =
      !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(parameters);
  if (answer) g_object_unref(answer);
  if (error) g_error_free(error);
  WindowRecord* record = nullptr;
  if (auto app = pending->app.lock())
    if (auto* impl = ImplAccess::of(*app)) record = impl->find(pending->label);
  if (record) {
    note_verdict(record, pending->address, !others);
    webkit_policy_decision_use(pending->decision);
  } else {
    webkit_policy_decision_ignore(pending->decision);
  }
  g_object_unref(pending->decision);
}

void ask_who_started(WebKitWebView* view, WindowRecord* record, WebKitPolicyDecision* decision,
                     const std::string& address) {
  auto* pending =
      new PendingVerdict{WEBKIT_POLICY_DECISION(g_object_ref(decision)), record->impl->self, record->label, address};
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(initiators_message, nullptr), nullptr,
                                       on_initiators_answer, pending);
}

// Back to the document before, which the window has shown: no need to ask
// the policy again.
void go_back(WebKitWebView* view, WindowRecord* record) {
  WebKitBackForwardListItem* item = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  if (!item) return;
  const char* uri = webkit_back_forward_list_item_get_uri(item);
  record->approved = uri ? uri : "";
  webkit_web_view_go_back(view);
}

// A new window only for the user's current action or the top document's
// own window.open, once per call of it.
bool may_open_window(WindowRecord* record, WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_user_gesture(action)) return true;
  const bool top = record->top_opening;
  record->top_opening = false;
  return top;
}

}  // namespace

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer data) {
  if (webkit_web_view_get_main_resource(view) != resource) return;
  auto* record = static_cast<WindowRecord*>(data);
  record->connections.add(resource, g_signal_connect(resource, "sent-request", G_CALLBACK(on_main_redirect), record));
  judge_main_request(view, record, webkit_uri_request_get_uri(request), false);
}

// A refused navigation ends in a failed load; its error page must not
// replace the document either.
//
// WebKit refuses some redirects of a main-frame load on its own (to data:,
// about: and blob: addresses) with neither a policy decision nor a request
// for them, and for data: and about: it has by then put an empty document
// in place of the current one. Such a redirect is judged here like any
// other; a refused one takes the window back to the document it showed.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* failing_uri, GError*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  bool ours = failing_uri && !record->refused.empty() && same_request(record->refused, failing_uri);
  record->refused.clear();
  if (ours) return TRUE;
  if (!failing_uri || same_request(record->main_load_judged, failing_uri) ||
      same_request(record->committed_uri, failing_uri))
    return FALSE;
  const bool vouched = take_verdict(record, failing_uri) && record->main_load_vouched;
  if (main_address_allowed(record, failing_uri, vouched)) return FALSE;
  if (event == WEBKIT_LOAD_COMMITTED) go_back(view, record);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  record->committed_uri = uri ? uri : "";
  // Another document. Listeners and answers stay with their own document,
  // which the back/forward cache may bring back (channel.cpp).
  record->unvouched_before = std::move(record->unvouched);
  record->unvouched.clear();
  record->top_opening = false;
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
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second webview is ever made: an allowed address opens here.
    webkit_policy_decision_ignore(decision);
    if (may_open_window(record, action) && policy_allows(record, address)) {
      record->approved = address;
      webkit_web_view_load_uri(view, address.c_str());
    }
    return TRUE;
  }
  // A redirect belongs to the load on its way, judged with it
  // (judge_main_request).
  if (webkit_navigation_action_is_redirect(action)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const bool vouched = webkit_navigation_action_is_user_gesture(action) || posted_by_top_origin(record, request);
  // Judged now, when the user or the top document asked: a form, so that
  // nothing is posted to an address the window would refuse, and an
  // address the webview cannot load itself (mailto:, file:, other
  // applications' schemes).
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
  }
  // Otherwise it goes on unjudged here. In the main frame it is judged as
  // its load starts, like every main-frame load, with who started it
  // (judge_main_request); in a sub-frame it stays there, and an address the
  // webview cannot load just fails in that frame. A reload, a load that
  // the window makes of an address it has judged, and the window's first
  // load (no document yet that could have asked) need no more; for the
  // rest the web process says whether it was the top document's own.
  const bool judged = !record->approved.empty() && same_request(record->approved, address);
  const bool first = record->committed_uri.empty();
  if (vouched || judged || first || kind == WEBKIT_NAVIGATION_TYPE_RELOAD) {
    note_verdict(record, address, true);
    webkit_policy_decision_use(decision);
  } else {
    ask_who_started(view, record, decision, address);
  }
  return TRUE;
}

// A page's request for a new window (window.open, target=_blank): no second
// webview is ever made; an allowed address opens in this window. As for a
// new-window decision, only the user or the top document's own
// window.open may ask.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string address = uri ? uri : "";
  if (address.empty() || address == "about:blank") return nullptr;
  if (!may_open_window(record, action)) return nullptr;
  if (policy_allows(record, address)) {
    record->approved = address;
    webkit_web_view_load_uri(view, address.c_str());
  }
  return nullptr;
}

// What the web process tells of the top document's own window.open.
gboolean on_initiator_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), top_open_message) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto* record = static_cast<WindowRecord*>(data);
  record->top_opening =
      parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(parameters);
  return TRUE;
}

}  // namespace shell
