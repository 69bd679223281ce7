#pragma once
// The running application as handlers see it; see shell/app.hpp.
#include <memory>

namespace shell {

class Application;

// Cheap to clone; a clone may be used from any thread.
using AppHandle = std::shared_ptr<Application>;

}  // namespace shell
