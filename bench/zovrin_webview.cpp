// Zovrin's side of the webview benchmarks: the program's own start-up path
// (context on its thread, the shell builder with the command dispatcher, a
// GtkApplication run, window `main` with the bridge script), with the probe
// page as the local content.
#include "support/probe_program.hpp"
#include "webview_probe.hpp"
#include "zovrin/bridge_script.hpp"
#include "zovrin/context_thread.hpp"
#include "zovrin/dispatch.hpp"
#include "zovrin/run.hpp"
#include "zovrin/window.hpp"

namespace {

class ProbePage final : public shell::AssetProvider {
 public:
  void setup() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path != probe::page_path) return std::nullopt;
    return std::vector<std::uint8_t>(probe::page.begin(), probe::page.end());
  }
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  const probe::Options options = probe::parse(argc, argv);
  auto context =
      zovrin::to_shell_context(zovrin::build_context_or_exit(zovrin::config::FrontendAssetTable::compiled()));
  context.assets = std::make_unique<ProbePage>();
  context.hardware_acceleration = false;

  std::unique_ptr<probe::Runner> runner;
  shell::Builder builder;
  builder.invoke_handler(zovrin::dispatch_page_command).setup([&](shell::Application& app) -> shell::Result<void> {
    // Window main as the program builds it, on the probe page instead of the
    // dashboard.
    shell::WindowOptions window;
    window.label = std::string(zovrin::main_window_label);
    window.url = probe::start_url(options);
    window.title = "Zovrin";
    window.width = probe::window_width;
    window.height = probe::window_height;
    window.min_width = 900;
    window.min_height = 600;
    window.title_hidden = true;
    window.initialization_script = zovrin::prepare_bridge_script(zovrin::platform_name);
    window.on_navigation = [](std::string_view url) {
      return url.starts_with("app://localhost/") || zovrin::allow_navigation(url);
    };
    auto created = app.create_window(window);
    if (!created) return shell::Error{created.error()};
    runner = std::make_unique<probe::Runner>(created->webview(), options,
                                             probe::Channel{"(text) => window.__ZOVRIN_CHANNEL__(text)"});
    return {};
  });
  return e2e::build_and_run(builder, std::move(context), argv[0]);
}
