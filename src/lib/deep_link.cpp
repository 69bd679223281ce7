#include "zovrin/deep_link.hpp"

#include "zovrin/visibility.hpp"
#include "zovrin/window.hpp"

namespace zovrin {

void handle_deep_link(shell::Application& app, std::string_view payload) {
  for (const auto& action : plan_deep_link(payload)) {
    auto window = app.get_window(main_window_label);
    if (!window) continue;
    show_main_window(app);
    // A sign-in token or an in-app path is for the product's pages only:
    // any other document the window may hold (localhost, another port)
    // gets nothing, though the window is shown.
    const auto& authority = app.context().authority;
    if (!authority || !deep_link_admitted(*authority, window->committed_url())) continue;
    if (action.kind == DeepLinkAction::Kind::sign_in)
      window->eval(action.text);
    else
      window->emit("deeplink-navigate", action.text);
  }
}

}  // namespace zovrin
