#pragma once
// The running application as a command sees it. Its operations (window
// lookup, events, components, restart) come with the desktop shell; this
// header only lets calls carry it before then.
#include <memory>

namespace shell {

class Application {
 public:
  virtual ~Application() = default;

 protected:
  Application() = default;
  Application(const Application&) = default;
  Application& operator=(const Application&) = default;
};

// Cheap to clone; a clone may be used from any thread.
using AppHandle = std::shared_ptr<Application>;

}  // namespace shell
