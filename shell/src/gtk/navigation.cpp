// Where a window's page may go: the application's policy asked for every
// main-frame navigation, redirect, form and new-window request, and the
// loads that follow.
//
// Asking the policy hands a refused address to the system, so it is asked
// only for what the user's current action (the click or key that WebKit
// reports with a request, each used for one hand-off at most) or the top
// document itself started; any other refused request is stopped, and
// nobody hears of it. WebKit names neither the frame nor the document
// behind a request. The window's module in the web process, which sees the
// page's documents and requests, tells whether a document other than the
// top one could have started a navigation of the top and when the top
// document's own window.open runs, and stops the main frame's request for
// an address the window may not show before it leaves
// (shell/web_extension/channel_extension.cpp).
#include <algorithm>

#include "app_impl.hpp"

namespace shell {

namespace {

using channel::initiators_message;
using channel::refusal_message;
using channel::refused_message;
using channel::stopped_address;
using channel::top_open_message;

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

bool is_web_address(const std::string& address) {
  GCharPtr scheme(g_uri_parse_scheme(address.c_str()));
  const std::string_view s = scheme ? scheme.get() : "";
  return s == "http" || s == "https";
}

// The navigations let go on, by address, with who started them: a later
// request of the same address decides.
void note_starter(WindowRecord* record, const std::string& address, Starter starter) {
  const auto key = request_address(address);
  record->starters_before.erase(key);
  record->starters[key] = starter;
}

// Who started a navigation of `address`; the window itself when nobody
// noted it.
Starter take_starter(WindowRecord* record, const std::string& address) {
  const auto key = request_address(address);
  Starter out;
  for (auto* noted : {&record->starters_before, &record->starters})
    if (auto it = noted->find(key); it != noted->end()) {
      out = it->second;
      noted->erase(it);
    }
  return out;
}

// A user's action not yet used for a hand-off: a request that WebKit says
// the user made counts as the user's only then.
std::optional<Starter> user_starter(WindowRecord* record, WebKitNavigationAction* action) {
  if (!webkit_navigation_action_is_user_gesture(action) || record->user_actions <= record->user_action_used)
    return std::nullopt;
  return Starter{false, record->user_actions};
}

// Whether the system may hear of what `starter` asked for.
bool may_hand_off(const WindowRecord* record, Starter starter) {
  return starter.top || (starter.action != 0 && starter.action > record->user_action_used);
}

// The policy's verdict on an address that the user or the top document
// asked for; a refusal hands it to the system, which uses up the user's
// action.
bool judged_by_policy(WindowRecord* record, const std::string& address, Starter starter) {
  const bool allowed = policy_allows(record, address);
  if (!allowed && !starter.top) record->user_action_used = std::max(record->user_action_used, starter.action);
  return allowed;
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
bool main_address_allowed(WindowRecord* record, const std::string& address, Starter starter) {
  record->main_load_judged = address;
  const bool vouched = may_hand_off(record, starter);
  if (!vouched && !same_origin(address, record->committed_uri)) return window_permits(record, address);
  return judged_by_policy(record, address, vouched ? starter : Starter{});
}

// The policy is asked once per main-frame navigation: when its main
// resource is requested and at each redirect, with who started the
// navigation; sub-frame loads are the page's own business. An address the
// window may not show has been stopped in the web process before its
// request left; this judges the rest (an address the window permits that
// the policy may still refuse). A refused navigation is stopped before
// anything of it is shown, so the document stays.
void judge_main_request(WebKitWebView* view, WindowRecord* record, const std::string& address, bool redirect) {
  // Already stopped, and judged, in the web process.
  if (address == stopped_address || (!record->refused.empty() && same_request(record->refused, address))) return;
  if (!redirect) record->main_load_starter = take_starter(record, address);
  if (!record->approved.empty() && same_request(record->approved, address)) {
    record->approved.clear();
    record->main_load_judged = address;
    return;
  }
  record->approved.clear();
  if (!main_address_allowed(record, address, record->main_load_starter)) {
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

// A navigation that decide-policy lets go on only once the web process has
// answered: who started it, when neither the user's current action nor a
// post of the top document's is behind it, and, for an address the window
// may not show, that its main-frame request will be stopped. Until then
// WebKit waits for the decision, and nothing of it is requested.
struct PendingDecision {
  WebKitPolicyDecision* decision;
  std::weak_ptr<Application> app;
  std::string label;
  std::string address;
  bool ask_starter;
  // For the web process: -1 nothing, 1 stop the main frame's request for
  // the address, 0 let it go.
  int refusal;
};

WindowRecord* record_of(const PendingDecision& pending) {
  if (auto app = pending.app.lock())
    if (auto* impl = ImplAccess::of(*app)) return impl->find(pending.label);
  return nullptr;
}

void settle(std::unique_ptr<PendingDecision> pending, bool go_on) {
  if (go_on)
    webkit_policy_decision_use(pending->decision);
  else
    webkit_policy_decision_ignore(pending->decision);
  g_object_unref(pending->decision);
}

void continue_decision(WebKitWebView* view, std::unique_ptr<PendingDecision> pending);

void on_refusal_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingDecision> pending(static_cast<PendingDecision*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Without an answer the request might leave: the navigation stops here.
  const bool go_on = answer && record_of(*pending);
  if (answer) g_object_unref(answer);
  if (error) g_error_free(error);
  settle(std::move(pending), go_on);
}

void on_initiators_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingDecision> pending(static_cast<PendingDecision*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  GVariant* parameters = answer ? webkit_user_message_get_parameters(answer) : nullptr;
  // Without an answer, another document may have.
  const bool others =
      !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(parameters);
  if (answer) g_object_unref(answer);
  if (error) g_error_free(error);
  WindowRecord* record = record_of(*pending);
  if (!record) {
    settle(std::move(pending), false);
    return;
  }
  note_starter(record, pending->address, Starter{!others, 0});
  pending->ask_starter = false;
  continue_decision(WEBKIT_WEB_VIEW(source), std::move(pending));
}

void continue_decision(WebKitWebView* view, std::unique_ptr<PendingDecision> pending) {
  if (pending->ask_starter) {
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(initiators_message, nullptr), nullptr,
                                         on_initiators_answer, pending.release());
    return;
  }
  if (pending->refusal >= 0) {
    GVariant* parameters = g_variant_new(channel::refusal_type, pending->address.c_str(), pending->refusal == 1);
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(refusal_message, parameters), nullptr,
                                         on_refusal_answer, pending.release());
    return;
  }
  settle(std::move(pending), true);
}

// Lets a navigation go on, once the web process knows what it must: an
// address the window does not permit is never requested for the main
// frame (only a sub-frame may load it), and one that the policy let
// through for the window to load itself is requested again. A window
// without the question is judged as its requests start.
void go_on(WebKitWebView* view, WindowRecord* record, WebKitPolicyDecision* decision, const std::string& address,
           bool ask_starter, bool judged) {
  int refusal = -1;
  if (record->permits && is_web_address(address) && !window_permits(record, address)) refusal = judged ? 0 : 1;
  if (!ask_starter && refusal < 0) {
    webkit_policy_decision_use(decision);
    return;
  }
  continue_decision(view, std::unique_ptr<PendingDecision>(
                              new PendingDecision{WEBKIT_POLICY_DECISION(g_object_ref(decision)), record->impl->self,
                                                  record->label, address, ask_starter, refusal}));
}

// Back to the document the window showed before WebKit put an empty one in
// its place: from the history when its entry is the one before, otherwise
// by loading its address again. No need to ask the policy again: the
// window has shown it. A document that leaves again while it comes back is
// left where it went.
void come_back(WebKitWebView* view, WindowRecord* record) {
  const std::string target = record->shown_before;
  if (target.empty() || target == record->coming_back) {
    record->coming_back.clear();
    return;
  }
  record->coming_back = target;
  record->coming_back_started = false;
  WebKitBackForwardListItem* item = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  const char* back = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  record->approved = target;
  if (back && same_request(back, target)) {
    record->approved = back;
    webkit_web_view_go_back(view);
  } else {
    webkit_web_view_load_uri(view, target.c_str());
  }
}

// Who may open a new window: the top document's own window.open, once per
// call of it, or the user's action not yet used.
std::optional<Starter> window_starter(WindowRecord* record, WebKitNavigationAction* action) {
  const bool top = record->top_opening;
  record->top_opening = false;
  if (top) return Starter{};
  return user_starter(record, action);
}

// A new window's address, allowed, opens in this window.
void open_here(WebKitWebView* view, WindowRecord* record, WebKitNavigationAction* action, const std::string& address) {
  auto starter = window_starter(record, action);
  if (starter && judged_by_policy(record, address, *starter)) {
    record->approved = address;
    webkit_web_view_load_uri(view, address.c_str());
  }
}

}  // namespace

gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN)
    ++static_cast<WindowRecord*>(data)->user_actions;
  return FALSE;
}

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
  bool ours = failing_uri && ((!record->refused.empty() && same_request(record->refused, failing_uri)) ||
                              g_strcmp0(failing_uri, stopped_address) == 0);
  record->refused.clear();
  if (ours) return TRUE;
  if (!failing_uri || same_request(record->main_load_judged, failing_uri) ||
      same_request(record->committed_uri, failing_uri))
    return FALSE;
  const auto key = request_address(failing_uri);
  const bool noted = record->starters.contains(key) || record->starters_before.contains(key);
  const Starter starter = noted ? take_starter(record, failing_uri) : record->main_load_starter;
  if (main_address_allowed(record, failing_uri, starter)) return FALSE;
  if (event == WEBKIT_LOAD_COMMITTED) come_back(view, record);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (event == WEBKIT_LOAD_STARTED && !record->coming_back.empty()) record->coming_back_started = true;
  if (event == WEBKIT_LOAD_FINISHED && record->coming_back_started &&
      same_request(record->committed_uri, record->coming_back)) {
    record->coming_back.clear();
    record->coming_back_started = false;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  record->shown_before = std::move(record->committed_uri);
  record->committed_uri = uri ? uri : "";
  // Another document. Listeners and answers stay with their own document,
  // which the back/forward cache may bring back (channel.cpp).
  record->starters_before = std::move(record->starters);
  record->starters.clear();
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
    open_here(view, record, action, address);
    return TRUE;
  }
  // A redirect belongs to the load on its way and is judged with it; one
  // to an address the window may not show is stopped in the web process if
  // it is the main frame's, before its request leaves.
  if (webkit_navigation_action_is_redirect(action)) {
    go_on(view, record, decision, address, false, false);
    return TRUE;
  }
  std::optional<Starter> starter = user_starter(record, action);
  if (!starter && posted_by_top_origin(record, request)) starter = Starter{};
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
    if (starter) {
      if (!judged_by_policy(record, address, *starter)) {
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
  // (judge_main_request), or, for an address the window may not show, when
  // the web process stops its request; in a sub-frame it stays there, and
  // an address the webview cannot load just fails in that frame. A reload,
  // a load that the window makes of an address it has judged, and the
  // window's first load (no document yet that could have asked) need no
  // more; for the rest the web process says whether it was the top
  // document's own.
  const bool judged = !record->approved.empty() && same_request(record->approved, address);
  const bool first = record->committed_uri.empty();
  const bool known = starter || judged || first || kind == WEBKIT_NAVIGATION_TYPE_RELOAD;
  if (known) note_starter(record, address, starter.value_or(Starter{}));
  go_on(view, record, decision, address, !known, judged);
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
  open_here(view, record, action, address);
  return nullptr;
}

// What the web process tells: the top document's own window.open, and a
// main-frame request it has stopped because the window may not show its
// address. That address is judged as the main frame's with who started
// the navigation (for a redirect, the load's): the policy hands it off when
// the user or the top document asked, and an address that the policy lets
// into the window after all is loaded by the window itself.
gboolean on_initiator_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto* record = static_cast<WindowRecord*>(data);
  if (g_strcmp0(name, top_open_message) == 0) {
    record->top_opening =
        parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(parameters);
    return TRUE;
  }
  if (g_strcmp0(name, refused_message) != 0) return FALSE;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(channel::refused_type))) return TRUE;
  const char* text = nullptr;
  gboolean redirect = FALSE;
  g_variant_get(parameters, channel::refused_read, &text, &redirect);
  const std::string address = text;
  // Judged already as its load started.
  if (same_request(record->main_load_judged, address)) return TRUE;
  record->refused = address;
  if (!redirect) record->main_load_starter = take_starter(record, address);
  record->approved.clear();
  if (main_address_allowed(record, address, record->main_load_starter)) {
    record->refused.clear();
    record->approved = address;
    webkit_web_view_load_uri(view, address.c_str());
  }
  return TRUE;
}

}  // namespace shell
