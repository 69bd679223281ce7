#pragma once
// The single-instance component: one instance of the program per user
// session.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// Keeps one instance per user session: a later launch hands its arguments
// and working directory to the first instance, which calls `callback`, and
// ends with status 0 without a window.
using SecondInstanceCallback =
    std::function<void(Application&, const std::vector<std::string>& args, const std::string& cwd)>;
std::shared_ptr<Component> make_single_instance_component(SecondInstanceCallback callback);

}  // namespace shell
