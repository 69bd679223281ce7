#pragma once
// What the probe programs (the application library as a small program of
// a test's own) share: their one page of content and their start.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "zovrin/bridge_script.hpp"
#include "zovrin/window.hpp"

namespace e2e {

// The application's own content: one page, at /probe.html.
class OnePage final : public shell::AssetProvider {
 public:
  explicit OnePage(std::string_view page) : page_(page.begin(), page.end()) {}
  void setup() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path != "/probe.html") return std::nullopt;
    return page_;
  }
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::vector<std::uint8_t> page_;
};

// Window main on the page, with the application's bridge script and every
// address allowed.
inline shell::WindowOptions probe_window() {
  shell::WindowOptions w;
  w.label = "main";
  w.title = "probe";
  w.url = std::string(shell::local_scheme) + "://" + std::string(shell::local_host) + "/probe.html";
  w.initialization_script = zovrin::prepare_bridge_script(zovrin::platform_name);
  w.on_navigation = [](std::string_view) { return true; };
  return w;
}

// Builds the application and turns its loop with the program's name as the
// only argument: the loop's status, or 101 (as the program) when the build
// fails.
inline int build_and_run(shell::Builder& builder, shell::Context context, char* program) {
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 101;
  }
  char* args[] = {program, nullptr};
  return (*app)->run(1, args);
}

}  // namespace e2e
