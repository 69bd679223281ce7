#include "zovrin/deep_link.hpp"

#include "zovrin/visibility.hpp"
#include "zovrin/window.hpp"

namespace zovrin {

void handle_deep_link(shell::Application& app, std::string_view payload) {
  for (const auto& action : plan_deep_link(payload)) {
    auto window = app.get_window(main_window_label);
    if (!window) continue;
    show_main_window(app);
    if (action.kind == DeepLinkAction::Kind::sign_in)
      window->eval(action.text);
    else
      app.emit("deeplink-navigate", action.text);
  }
}

}  // namespace zovrin
