/*
 * Answers the page's "os" commands: "platform" with the name fixed at build time and "version"
 * with the running system's version, looked up fresh on each call.
 */
#include <glib.h>
#include <sys/utsname.h>

#include "shell/app.hpp"
#include "shell/os_info.hpp"

namespace shell {
namespace {

class OsInfoComponent final : public Component {
 public:
  std::string_view name() const override { return "os"; }
  Result<void> initialize(Application&) override { return {}; }

  // Returning false leaves any other command unanswered here.
  bool handle(std::string_view command, PageCall& call) override {
    if (command == "platform") {
      std::move(call.reply).resolve(os_platform());
      return true;
    }
    if (command == "version") {
      std::move(call.reply).resolve(os_version());
      return true;
    }
    return false;
  }
};

}  // namespace

std::string os_platform() {
#if defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string os_version() {
  // Read anew each time: an upgrade may change it while the program runs.
  gchar* version = g_get_os_info(G_OS_INFO_KEY_VERSION_ID);
  std::string out = version ? version : "";
  g_free(version);
  // With no version ID from the OS release data, the kernel release from uname is used instead,
  // and an empty string when both fail.
  if (!out.empty()) return out;
  utsname names{};
  if (::uname(&names) == 0) return names.release;
  return "";
}

std::shared_ptr<Component> make_os_info_component() { return std::make_shared<OsInfoComponent>(); }

}  // namespace shell
