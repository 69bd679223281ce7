/*
 * A component named "autostart" that, on initialize, builds a login item from the product name,
 * this executable's path and the arguments given at construction. It then hands the platform's
 * launch-at-login object to the application to manage.
 */
#include "shell/app.hpp"
#include "shell/launch_at_login.hpp"

namespace shell {
namespace {

class LaunchAtLoginComponent final : public Component {
 public:
  explicit LaunchAtLoginComponent(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  Result<void> initialize(Application& app) override {
    LoginItem item{app.context().product_name, current_executable_path(), args_};
    app.manage<LaunchAtLogin>(make_platform_launch_at_login(std::move(item)));
    return {};
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::shared_ptr<Component> make_launch_at_login_component(std::vector<std::string> args) {
  return std::make_shared<LaunchAtLoginComponent>(std::move(args));
}

}  // namespace shell
