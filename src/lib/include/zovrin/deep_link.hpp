#pragma once
// What an opened `zovrin:` address does in window `main`.
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace zovrin {

inline constexpr std::string_view sign_in_prefix = "zovrin://auth";

// One step of handling a deep link: show the window, then either evaluate
// `text` in the page (a sign-in link) or send "deeplink-navigate" with
// `text` (any other address).
struct DeepLinkAction {
  enum class Kind { sign_in, navigate } kind;
  std::string text;
};

// The actions for one event payload (a JSON list of address texts), in
// order. A payload that is not such a list gives none; an address that
// cannot be parsed again is skipped.
std::vector<DeepLinkAction> plan_deep_link(std::string_view payload);

// "window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__(" + the address as a JSON string + ")".
std::string sign_in_call(std::string_view address);

// The command whose admission lets a page be handed deep links: a page that
// may read the opened addresses itself may also be given them.
inline constexpr std::string_view deep_link_command_key = "plugin:deep-link|get_current";

// Whether the document at `committed_url` in window `main` may hear sign-in
// results and "deeplink-navigate": the access table's answer for that
// origin, judged as the command channel judges a page call.
bool deep_link_admitted(const shell::acl::RuntimeAuthority& authority, std::string_view committed_url);

// Shows window `main` for each address; hands the result to the page only
// when its committed document passes deep_link_admitted.
void handle_deep_link(shell::Application& app, std::string_view payload);

}  // namespace zovrin
