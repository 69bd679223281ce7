#include "zovrin/window_commands.hpp"

#include "shell/app.hpp"
#include "zovrin/visibility.hpp"
#include "zovrin/window.hpp"

namespace zovrin {

std::string get_version(shell::AppHandle app) { return app->context().version.to_string(); }

void hide_window(shell::AppHandle app) { hide_main_window(*app); }

void minimize_window(shell::AppHandle app) {
  if (auto window = app->get_window(main_window_label)) window->minimize();
}

void maximize_window(shell::AppHandle app) {
  auto window = app->get_window(main_window_label);
  if (!window) return;
  // The shell's query cannot fail; a window it cannot ask reads as not
  // maximised and is maximised.
  if (window->is_maximized())
    window->unmaximize();
  else
    window->maximize();
}

void reload_window(shell::AppHandle app) {
  if (auto window = app->get_window(main_window_label)) window->eval(reload_script);
}

}  // namespace zovrin
