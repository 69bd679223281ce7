#include "zovrin/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/app.hpp"
#include "shell/app_updater.hpp"
#include "shell/runtime.hpp"
#include "shell/dialog.hpp"
#include "shell/page_scripts.hpp"
#include "zovrin/bridge_script.hpp"
#include "zovrin/context_thread.hpp"
#include "zovrin/dispatch.hpp"
#include "zovrin/updates.hpp"
#include "zovrin/window.hpp"

namespace zovrin {

shell::Context to_shell_context(config::AppContext context) {
  shell::Context out;
  out.identifier = context.config.identifier;
  out.product_name = context.config.product_name.value_or("");
  out.version = context.package_info.version;
  out.default_window_icon = context.default_window_icon;
  out.authority = std::move(context.authority);
  out.assets = std::move(context.assets);
  for (auto script : shell::global_api_scripts()) out.global_api_scripts.emplace_back(script);
  out.plugin_settings = nlohmann::json(context.config.plugins);
  return out;
}

shell::Result<void> setup(shell::Application& app) {
  std::string bridge = prepare_bridge_script(platform_name);
  if (auto window = build_main_window(app, bridge); !window) return shell::Error{window.error()};
  // Step 12: the start-up checks, detached.
  shell::spawn(run_startup_checks(app.handle()));
  return {};
}

void run() {
  shell::Builder builder;
  // Components in their fixed order; each joins as it exists.
  builder.plugin(shell::make_updater_component());
  builder.plugin(shell::make_dialog_component());
  builder.setup(setup).invoke_handler(dispatch_page_command);
  auto context = build_context_or_exit(config::FrontendAssetTable::compiled());
  auto app = builder.build(to_shell_context(std::move(context)));
  if (!app) {
    std::fprintf(stderr, "error running Zovrin: %s\n", app.error().c_str());
    std::exit(101);
  }
  int status = (*app)->run();
  if (status != 0) std::exit(status);
}

}  // namespace zovrin
