#pragma once
// Components that act on launches of the program: single instance and deep
// links.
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

// Addresses of the configured schemes (the `deep-link` settings' desktop
// schemes) that arrive in a launch's arguments. Listeners get a JSON list of
// the parsed address texts; pages hear "deep-link://new-url" with the list.
class DeepLinks {
 public:
  using Listener = std::function<void(const std::string& payload)>;
  void listen(Listener listener);
  // The addresses of the latest launch that carried any, or nothing.
  std::vector<std::string> current() const;

 private:
  friend class DeepLinkComponent;
  std::vector<Listener> listeners_;
  std::vector<std::string> current_;
  std::vector<std::string> schemes_;
};
std::shared_ptr<Component> make_deep_link_component();

// The addresses among `args` whose scheme is one of `schemes`, each in the
// address parser's form (scheme in lower case). Exposed for tests.
std::vector<std::string> deep_link_addresses(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

}  // namespace shell
