/*
 * Wraps a SecondInstanceCallback as the "single-instance" component, which does nothing on
 * initialize and passes a launch's arguments and working directory on only for launches handed
 * over from another process.
 */
#include "single_instance.hpp"

namespace shell {

SingleInstanceComponent::SingleInstanceComponent(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

std::string_view SingleInstanceComponent::name() const { return "single-instance"; }

Result<void> SingleInstanceComponent::initialize(Application&) { return {}; }

void SingleInstanceComponent::on_launch(Application& app, const std::vector<std::string>& args, const std::string& cwd,
                                        bool handed_over) {
  // The process's own first launch and a missing callback are both ignored.
  if (handed_over && callback_) callback_(app, args, cwd);
}

std::shared_ptr<Component> make_single_instance_component(SecondInstanceCallback callback) {
  return std::make_shared<SingleInstanceComponent>(std::move(callback));
}

}  // namespace shell
