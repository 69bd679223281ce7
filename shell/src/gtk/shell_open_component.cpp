/*
 * Gives pages a "shell" component whose "open" command hands an address to the Opener it was made
 * with, once shell_open_allowed accepts it. Addresses starting with mailto: and tel: pass on that
 * start alone, while http and https addresses pass only when GLib's URI parser finds a non-empty
 * host in them.
 */
#include <glib.h>

#include "shell/app.hpp"
#include "shell/shell_open.hpp"

namespace shell {
namespace {

class ShellOpenComponent final : public Component {
 public:
  explicit ShellOpenComponent(Opener open) : open_(std::move(open)) {}
  std::string_view name() const override { return "shell"; }
  Result<void> initialize(Application&) override { return {}; }

  // Answers null once the opener has started; refusals reject with the reason.
  bool handle(std::string_view command, PageCall& call) override {
    if (command != "open") return false;
    // A missing or non-text "path" rejects the call with take_text's own reason.
    auto path = take_text(call, "path");
    if (!path) {
      std::move(call.reply).reject(path.error());
      return true;
    }
    if (!shell_open_allowed(*path)) {
      std::move(call.reply)
          .reject("refusing to open \"" + *path + "\": pages may open only http, https, mailto and tel addresses");
      return true;
    }
    if (auto opened = open_(*path); !opened)
      std::move(call.reply).reject(opened.error());
    else
      std::move(call.reply).resolve(nullptr);
    return true;
  }

 private:
  Opener open_;
};

// Case-insensitive, and something must follow the scheme: "MAILTO:a" passes, but "tel:" alone does
// not.
bool starts_with_scheme(std::string_view address, std::string_view scheme) {
  return address.size() > scheme.size() && g_ascii_strncasecmp(address.data(), scheme.data(), scheme.size()) == 0;
}

}  // namespace

bool shell_open_allowed(std::string_view address) {
  if (starts_with_scheme(address, "mailto:") || starts_with_scheme(address, "tel:")) return true;
  if (!starts_with_scheme(address, "http://") && !starts_with_scheme(address, "https://")) return false;
  // A web address with a host, as the URI parser reads it.
  const std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  const bool has_host = host && *host;
  g_uri_unref(uri);
  return has_host;
}

std::shared_ptr<Component> make_shell_open_component(Opener open) {
  return std::make_shared<ShellOpenComponent>(std::move(open));
}

}  // namespace shell
