// The application library as a program, for the tests of its end on
// signals: the real shell and command dispatcher, window "probe" on a local
// page that runs a script at once (osascript as PATH finds it), and an
// install step that runs until the test lets it end. It ends as the real
// program does, without static destructors.
//   SIGNAL_PROBE_REPORT  file that gets "install step runs", "install step
//                        ended" and "exited", a line each; the install step
//                        ends once the file REPORT.go exists
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/update/install.hpp"
#include "zovrin/bridge_script.hpp"
#include "zovrin/config/context.hpp"
#include "zovrin/dispatch.hpp"
#include "zovrin/run.hpp"
#include "zovrin/window.hpp"
#include "support/one_page.hpp"

namespace {

const char* page = R"HTML(<!DOCTYPE html><html><body><script>
__ZOVRIN__.core.invoke('run_applescript', {script: 'delay 40'});
</script></body></html>)HTML";

std::string report_file() {
  const char* v = std::getenv("SIGNAL_PROBE_REPORT");
  return v ? v : "";
}

void report(const std::string& line) {
  if (FILE* f = std::fopen(report_file().c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

int main(int, char** argv) {
  auto built = zovrin::config::build_app_context(zovrin::config::FrontendAssetTable::compiled());
  auto context = zovrin::to_shell_context(std::move(std::get<zovrin::config::AppContext>(built)));
  context.identifier = "com.zovrin.signal-probe";
  context.assets = std::make_unique<e2e::OnePage>(page);
  context.hardware_acceleration = false;
  shell::Builder builder;
  builder.setup([](shell::Application& app) -> shell::Result<void> {
    shell::WindowOptions w;
    w.label = "main";
    w.title = "probe";
    w.url = std::string(shell::local_scheme) + "://" + std::string(shell::local_host) + "/probe.html";
    w.initialization_script = zovrin::prepare_bridge_script(zovrin::platform_name);
    w.on_navigation = [](std::string_view) { return true; };
    if (auto window = app.create_window(w); !window) return shell::Error{window.error()};
    std::thread([] {
      shell::update::InstallStep step;
      report("install step runs");
      while (!std::filesystem::exists(report_file() + ".go")) usleep(10000);
      report("install step ended");
    }).detach();
    return {};
  });
  builder.invoke_handler(zovrin::dispatch_page_command);
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 101;
  }
  char* args[] = {argv[0], nullptr};
  const int status = (*app)->run(1, args);
  report("exited");
  std::fflush(nullptr);
  std::_Exit(status);
}
