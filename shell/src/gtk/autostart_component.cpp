/*
 * Registers a launch-at-login item for the running executable when the component initializes, then
 * serves the page commands enable, disable and is_enabled through the LaunchAtLogin state the
 * application then manages.
 */
#include "shell/app.hpp"
#include "shell/launch_at_login.hpp"

namespace shell {
namespace {

class AutostartComponent final : public Component {
 public:
  explicit AutostartComponent(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  Result<void> initialize(Application& app) override {
    // The login entry names the product, the path of the executable running now and the arguments
    // given at construction.
    LoginItem item{app.context().product_name, current_executable_path(), args_};
    app.manage<LaunchAtLogin>(make_platform_launch_at_login(std::move(item)));
    return {};
  }

  // enable and disable answer null, is_enabled a boolean; a registration
  // that cannot be read or written rejects with the system's reason.
  bool handle(std::string_view command, PageCall& call) override {
    if (command != "enable" && command != "disable" && command != "is_enabled") return false;
    // With no application or no managed LaunchAtLogin, the call is still taken and rejected here,
    // so it is never reported as an unknown command.
    auto registration = call.app ? call.app->state<LaunchAtLogin>() : nullptr;
    if (!registration) {
      std::move(call.reply).reject("launch at login is not available");
      return true;
    }
    if (command == "is_enabled") {
      auto enabled = registration->is_enabled();
      if (enabled)
        std::move(call.reply).resolve(*enabled);
      else
        std::move(call.reply).reject(enabled.error());
      return true;
    }
    auto done = command == "enable" ? registration->enable() : registration->disable();
    if (done)
      std::move(call.reply).resolve(nullptr);
    else
      std::move(call.reply).reject(done.error());
    return true;
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::shared_ptr<Component> make_launch_at_login_component(std::vector<std::string> args) {
  return std::make_shared<AutostartComponent>(std::move(args));
}

}  // namespace shell
