#pragma once
// The deep-link component: addresses of the program's schemes that arrive
// in a launch's arguments.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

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
