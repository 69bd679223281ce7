#include "zovrin/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/app_updater.hpp"
#include "shell/clipboard.hpp"
#include "shell/deep_links.hpp"
#include "shell/dialog.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/menu.hpp"
#include "shell/notification.hpp"
#include "shell/os_info.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"
#include "shell/shell_open.hpp"
#include "shell/single_instance.hpp"
#include "zovrin/bridge_script.hpp"
#include "zovrin/context_thread.hpp"
#include "zovrin/deep_link.hpp"
#include "zovrin/dispatch.hpp"
#include "zovrin/menus.hpp"
#include "zovrin/script.hpp"
#include "zovrin/updates.hpp"
#include "zovrin/visibility.hpp"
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
  for (auto script : context.global_api_scripts) out.global_api_scripts.emplace_back(script);
  out.plugin_settings = nlohmann::json(context.config.plugins);
  return out;
}

shell::Result<void> setup(shell::Application& app, const StartOptions& options) {
  set_activation_policy(app, ActivationPolicy::accessory);
  if (auto r = setup_tray(app); !r) return r;
  shell::WindowOptions main = main_window_options(prepare_bridge_script(platform_name));
  if (!options.main_url.empty()) main.url = options.main_url;
  main.label = options.main_label;
  main.on_navigation = options.on_navigation;
  main.permits = options.permits;
  if (auto window = app.create_window(main); !window) return shell::Error{window.error()};
  // Handlers hold the application weakly: it owns them.
  std::weak_ptr<shell::Application> weak = app.handle();
  app.on_window_event(main.label, [weak](const shell::Window&, std::string_view event) {
    if (auto owner = weak.lock()) handle_window_event(*owner, event);
  });
  // The window exists now; the policy takes effect on it.
  set_activation_policy(app, ActivationPolicy::accessory);
  auto shortcuts = app.state<shell::GlobalShortcut>();
  if (!shortcuts) return shell::Error{"the global-shortcut component is not registered"};
  if (options.toggle_shortcut) {
    auto r = shortcuts->register_shortcut(
        std::string(toggle_window_shortcut),
        [](shell::Application& owner, const std::string&, shell::ShortcutState state) {
          toggle_main_window(owner,
                             state == shell::ShortcutState::pressed ? ShortcutState::pressed : ShortcutState::released);
        });
    if (!r) return r;
  }
  if (auto links = app.state<shell::DeepLinks>())
    links->listen([weak](const std::string& payload) {
      if (auto owner = weak.lock()) handle_deep_link(*owner, payload);
    });
  if (auto r = setup_app_menu(app); !r) return r;
  // Step 12: the start-up checks, detached.
  if (options.startup_checks) shell::spawn(run_startup_checks(app.handle()));
  return {};
}

void handle_run_event(shell::Application& app, shell::RunEvent event) {
  if (event != shell::RunEvent::reopen) return;
  bool visible = false;
  for (const auto& label : app.window_labels())
    if (auto window = app.get_window(label)) visible = visible || window->is_visible();
  if (!visible) show_main_window(app);
}

void on_second_instance(shell::Application& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

shell::Builder application_builder(StartOptions options) {
  // The ten components in their fixed order.
  std::vector<std::shared_ptr<shell::Component>> components;
  if (options.single_instance) components.push_back(shell::make_single_instance_component(on_second_instance));
  components.push_back(shell::make_deep_link_component());
  components.push_back(shell::make_notification_component());
  components.push_back(shell::make_clipboard_component());
  components.push_back(shell::make_global_shortcut_component());
  components.push_back(shell::make_updater_component());
  components.push_back(shell::make_dialog_component());
  // The page's shell.open hands over as open_url does, with its refusals.
  components.push_back(shell::make_shell_open_component(open_in_browser));
  components.push_back(shell::make_launch_at_login_component({}));
  components.push_back(shell::make_os_info_component());
  // The status-bar icon is the shell's own, not one of the listed components.
  components.push_back(shell::make_tray_component());
  for (auto& extra : options.components) {
    auto same = std::find_if(components.begin(), components.end(),
                             [&](const auto& own) { return own->name() == extra->name(); });
    if (same != components.end())
      *same = extra;
    else
      components.push_back(extra);
  }
  options.components.clear();
  shell::Builder builder;
  for (auto& component : components) builder.plugin(std::move(component));
  builder.setup([options = std::move(options)](shell::Application& app) { return setup(app, options); })
      .invoke_handler(dispatch_page_command);
  return builder;
}

void run() {
  shell::Builder builder = application_builder();
  auto context = build_context_or_exit(config::FrontendAssetTable::compiled());
  auto app = builder.build(to_shell_context(std::move(context)));
  if (!app) {
    std::fprintf(stderr, "error running Zovrin: %s\n", app.error().c_str());
    std::exit(101);
  }
  // The launch's arguments (deep links among them) as the system gave them.
  std::vector<std::string> args = shell::process::own_arguments();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int status = (*app)->run(static_cast<int>(args.size()), argv.data(), handle_run_event);
  // The run time's workers are never stopped (a start-up check may wake
  // between its waits now): the process ends here without the static
  // destructors they could still be using. The loop's end already waited
  // for a running install step; the output is all that is left to write.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zovrin
