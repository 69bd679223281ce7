#include "zovrin/window_commands.hpp"

#include "shell/app.hpp"

namespace zovrin {

std::string get_version(shell::AppHandle app) { return app->context().version.to_string(); }

}  // namespace zovrin
