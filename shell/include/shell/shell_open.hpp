#pragma once
// Opening an address with the system's default application for pages:
// `plugin:shell|open` {path}. Only web, mail and telephone addresses are
// handed over (http and https with a host, mailto: and tel: with a target):
// a page must not make the system open local files or programs.
#include <functional>
#include <memory>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

class Component;

// Hands one address to the system, as the application does for its own
// commands, and returns once that has started or been refused.
using Opener = std::function<Result<void>(std::string_view address)>;

std::shared_ptr<Component> make_shell_open_component(Opener open);

// Whether the page may have `address` opened (see above).
bool shell_open_allowed(std::string_view address);

}  // namespace shell
