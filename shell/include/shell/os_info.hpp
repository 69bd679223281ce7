#pragma once
// The operating system for pages: `plugin:os|platform` answers the
// platform's name ("linux", "macos"), `plugin:os|version` its version: on
// Linux the distribution's (VERSION_ID of os-release), or the kernel's
// release when the distribution gives none.
#include <memory>
#include <string>

namespace shell {

class Component;

std::shared_ptr<Component> make_os_info_component();

std::string os_platform();
std::string os_version();

}  // namespace shell
