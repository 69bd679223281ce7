#include <chrono>
#include <thread>

#include "shell/app_updater.hpp"
#include "shell/restart.hpp"

namespace shell {

namespace {

class UpdaterComponent final : public Component {
 public:
  explicit UpdaterComponent(InstallTarget target) : target_(std::move(target)) {}
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(Application& app) override {
    auto state = std::make_shared<UpdaterState>();
    state->make = [target = target_](Application& a) {
      return make_https_updater(a.context().plugin_settings, a.context().version, target);
    };
    app.manage(std::move(state));
    return {};
  }

 private:
  InstallTarget target_;
};

}  // namespace

std::shared_ptr<Component> make_updater_component(InstallTarget target) {
  return std::make_shared<UpdaterComponent>(std::move(target));
}

Result<std::shared_ptr<Updater>> updater(const AppHandle& app) {
  auto state = app ? app->state<UpdaterState>() : nullptr;
  if (!state || !state->make) return Error{"the updater is not available"};
  return state->make(*app);
}

void restart(const AppHandle& app) {
  hold_install_steps();
  request_restart(app);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace shell
